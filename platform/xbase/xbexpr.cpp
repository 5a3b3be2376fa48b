/*
 * Compiles the text of a filter or key expression into a tree of nodes and evaluates that tree
 * against record images. A recursive descent parser with one token of lookahead checks operand
 * types and turns field names into byte offsets, so the finished tree needs neither the text nor
 * the field list. Evaluation runs from the root down through N, L or C, whichever fits the node's
 * type. Shapes and key conditions describe parts of a tree in a form that can be matched with an
 * index. Case folding goes through one folder shared by the whole process, and for that reason
 * FOLD() is refused in keys.
 */
#include "platform/xbase/xbexpr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/ascii.h"

#include <atomic>

namespace xb {

namespace {

// The default folder maps one byte to one byte, so the result is as long as the text. The size is
// set before the loop because the bytes are written by index; whatever out held before is
// overwritten or cut off.
void AsciiFold(std::string_view text, std::string &out)
{
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = txt::LowerChar(text[i]);
}

// Read anew at each folding, so an exchange also reaches expressions compiled earlier. The atomic
// lets one thread exchange the folder while another folds; a single FoldText call uses one folder
// from start to end.
std::atomic<TextFolder> gFolder{&AsciiFold};

} // namespace

// Null brings the default back, so gFolder never holds null and FoldText can call it without a
// test.
void SetTextFolder(TextFolder folder) { gFolder.store(folder ? folder : &AsciiFold); }

void FoldText(std::string_view text, std::string &out) { gFolder.load()(text, out); }

std::string FoldText(std::string_view text)
{
    std::string out;
    FoldText(text, out);
    return out;
}

// ------------------------------------------------------------------ nodes

struct Expr::Node {
    // Fixed at construction and tells which of N, L and C carries the value. A node asked through
    // a function it does not override answers with the defaults below instead of an error, so
    // callers check the type first.
    ExprType type;
    // Declared length in bytes of a character result, from which EvalKey sizes index keys; the
    // text that C returns can differ from it. Numeric nodes carry 8 and logical ones 1.
    int width = 0;
    explicit Node(ExprType t, int w = 0) : type(t), width(w) {}
    virtual ~Node() = default;
    virtual double N(const EvalContext &) const { return 0; }
    virtual bool L(const EvalContext &) const { return false; }
    // The view may point into the record image, a literal or a buffer inside the node. It holds
    // until the same node is evaluated again, and no longer than the image and the tree live;
    // whoever keeps the text must copy it.
    virtual std::string_view C(const EvalContext &) const { return {}; }
    // True for NumLit alone. ParseUnary, ConstOr and CollectKeyConditions cast a node to NumLit on
    // the strength of this answer, so another class must not return true here. Constant text is
    // recognised by ConstText instead.
    virtual bool IsConst() const { return false; }
    // See Expr::Shape.
    virtual std::string Shape() const { return {}; }
};

namespace {

using Node = Expr::Node;
using NodeP = std::unique_ptr<Node>;

struct NumLit : Node {
    double v;
    explicit NumLit(double x) : Node(ExprType::Numeric, 8), v(x) {}
    double N(const EvalContext &) const override { return v; }
    bool IsConst() const override { return true; }
};

struct StrLit : Node {
    std::string v;
    // The size is read before the string is moved away, because the base class is initialised
    // ahead of the members. The nodes below that read x->width and then move x rely on the same
    // order.
    explicit StrLit(std::string s) : Node(ExprType::Character, int(s.size())), v(std::move(s)) {}
    std::string_view C(const EvalContext &) const override { return v; }
};

struct BoolLit : Node {
    bool v;
    explicit BoolLit(bool b) : Node(ExprType::Logical, 1), v(b) {}
    bool L(const EvalContext &) const override { return v; }
};

// A field's bytes; a record image that is too short reads as blanks.
std::string_view FieldBytes(const EvalContext &ctx, int off, int len)
{
    // The field must lie in the image as a whole: with offset 11 and length 5, an image of 15
    // bytes gives an empty view, not the four bytes that are there.
    if (ctx.record.size() < std::size_t(off + len))
        return {};
    return ctx.record.substr(std::size_t(off), std::size_t(len));
}

struct CharField : Node {
    int off;
    // Stands in for the field when the image is too short, so that comparisons and joins still see
    // the full width. It belongs to the node, so the view returned by C outlives the call.
    mutable std::string blank;
    CharField(int o, int len) : Node(ExprType::Character, len), off(o), blank(std::size_t(len), ' ')
    {}
    std::string_view C(const EvalContext &ctx) const override
    {
        auto b = FieldBytes(ctx, off, width);
        return b.empty() && width ? std::string_view(blank) : b;
    }
    std::string Shape() const override
    {
        // Offset and width identify the bytes whatever the field is called: a field of 10 bytes at
        // offset 1 gives "C1,10". Equal shapes therefore mean equal values for the same record.
        return std::string("C")
            .append(std::to_string(off))
            .append(",")
            .append(std::to_string(width));
    }
};

// Drops blanks wherever they stand and takes a comma as the decimal point, so " 1 234,50" is read
// as 1234.5. Blank fields and text that does not start with a number give 0.
double ParseNumber(std::string_view b)
{
    char buf[64];
    std::size_t n = 0;
    for (char c : b) {
        if (c == ' ')
            continue;
        // Leaves room for the terminating zero: at most 63 characters are used and the rest of a
        // longer field is ignored.
        if (n + 1 >= sizeof buf)
            break;
        buf[n++] = c == ',' ? '.' : c;
    }
    if (n == 0)
        return 0;
    buf[n] = 0;
    char *end = nullptr;
    double v = std::strtod(buf, &end);
    // strtod leaves end at the start of the buffer when it could read nothing. Infinity and NaN
    // become 0 as well, so a field never brings them into a comparison.
    if (end == buf || !std::isfinite(v))
        return 0;
    return v;
}

struct NumField : Node {
    int off, len;
    NumField(int o, int l) : Node(ExprType::Numeric, 8), off(o), len(l) {}
    double N(const EvalContext &ctx) const override
    {
        return ParseNumber(FieldBytes(ctx, off, len));
    }
    std::string Shape() const override
    {
        // Uses the length of the field in the record, not the node's width of 8: five digits at
        // offset 11 give "N11,5".
        return std::string("N").append(std::to_string(off)).append(",").append(std::to_string(len));
    }
};

struct LogField : Node {
    int off;
    explicit LogField(int o) : Node(ExprType::Logical, 1), off(o) {}
    bool L(const EvalContext &ctx) const override
    {
        auto b = FieldBytes(ctx, off, 1);
        // Anything else, a blank or a missing field included, counts as false.
        return !b.empty() && (b[0] == 'T' || b[0] == 't' || b[0] == 'Y' || b[0] == 'y');
    }
};

struct Upper : Node {
    NodeP a;
    mutable std::string buf;
    explicit Upper(NodeP x) : Node(ExprType::Character, x->width), a(std::move(x)) {}
    std::string_view C(const EvalContext &ctx) const override
    {
        auto s = a->C(ctx);
        // The operand's view may point into the record image, so the letters are changed in a
        // copy. The buffer keeps its capacity from one record to the next.
        buf.assign(s.data(), s.size());
        for (char &c : buf)
            c = txt::UpperChar(c);
        return buf;
    }
    std::string Shape() const override
    {
        std::string x = a->Shape();
        // An operand without a shape leaves the whole without one; otherwise the text nests, as in
        // "UPPER(C1,10)".
        return x.empty() ? x : "UPPER(" + x + ")";
    }
};

// FOLD(x): x with the case of its letters folded by the folding the
// program installed. Its result may differ from x in length, so it has no
// shape and no fixed width, and makes no index key.
struct Fold : Node {
    NodeP a;
    mutable std::string buf;
    explicit Fold(NodeP x) : Node(ExprType::Character, x->width), a(std::move(x)) {}
    std::string_view C(const EvalContext &ctx) const override
    {
        FoldText(a->C(ctx), buf); // into the buffer of the last record
        return buf;
    }
};

struct Concat : Node {
    NodeP a, b;
    mutable std::string buf;
    Concat(NodeP x, NodeP y)
        : Node(ExprType::Character, x->width + y->width), a(std::move(x)), b(std::move(y))
    {}
    std::string_view C(const EvalContext &ctx) const override
    {
        auto s = a->C(ctx);
        // The left text is copied before the right side is evaluated, and the result then grows in
        // this node's own buffer, so neither operand is changed.
        buf.assign(s.data(), s.size());
        auto t = b->C(ctx);
        buf.append(t.data(), t.size());
        return buf;
    }
    std::string Shape() const override
    {
        std::string x = a->Shape(), y = b->Shape();
        // Both sides need a shape, as in "(C1,10+C11,5)". A literal has none, so joining a field
        // with a literal yields no shape and cannot be matched with an index.
        return x.empty() || y.empty() ? std::string() : "(" + x + "+" + y + ")";
    }
};

struct Arith : Node {
    char op;
    NodeP a, b;
    Arith(char o, NodeP x, NodeP y)
        : Node(ExprType::Numeric, 8), op(o), a(std::move(x)), b(std::move(y))
    {}
    double N(const EvalContext &ctx) const override
    {
        double x = a->N(ctx), y = b->N(ctx);
        switch (op) {
        case '+': return x + y;
        case '-': return x - y;
        case '*': return x * y;
        // Division is the remaining operator. A zero divisor gives 0 instead of infinity or NaN,
        // so one such record does not upset a filter.
        default: return y == 0 ? 0 : x / y;
        }
    }
};

struct Negate : Node {
    NodeP a;
    explicit Negate(NodeP x) : Node(ExprType::Numeric, 8), a(std::move(x)) {}
    double N(const EvalContext &ctx) const override { return -a->N(ctx); }
};

// Eq and ExactEq differ for character operands only; numbers and logical values compare the same
// way under both.
enum class Rel { Eq, ExactEq, Ne, Lt, Gt, Le, Ge };

// Compares a with b over the length of b; a shorter a is padded with blanks.
int CompareOverRight(std::string_view a, std::string_view b)
{
    std::size_t n = b.size();
    std::size_t m = a.size() < n ? a.size() : n;
    // An empty view may carry a null pointer, which memcmp must not be given even for a length of
    // 0.
    int c = m ? std::memcmp(a.data(), b.data(), m) : 0;
    if (c)
        return c;
    for (std::size_t i = m; i < n; ++i) {
        auto bc = static_cast<unsigned char>(b[i]);
        // Only the part of b beyond the end of a is left here. "AB" against "ABC" compares a blank
        // with C and is less, while "AB" against "AB  " is equal. The unsigned comparison keeps
        // the byte order of memcmp for bytes above 127.
        if (bc != ' ')
            return ' ' < bc ? -1 : 1;
    }
    return 0;
}

int CompareExact(std::string_view a, std::string_view b)
{
    // Runs over the longer text and pads the shorter with blanks, so trailing blanks never matter:
    // "AB" equals "AB   " but not "ABC". Unlike CompareOverRight it does not depend on which
    // operand stands on the right.
    std::size_t n = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
        auto y = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool Holds(Rel r, int c)
{
    switch (r) {
    case Rel::Eq:
    case Rel::ExactEq: return c == 0;
    case Rel::Ne: return c != 0;
    case Rel::Lt: return c < 0;
    case Rel::Gt: return c > 0;
    case Rel::Le: return c <= 0;
    default: return c >= 0;
    }
}

// Both operands have the same type, as ParseRel sees to before it builds the node; the type of a
// alone therefore chooses how both are read.
struct Compare : Node {
    Rel rel;
    NodeP a, b;
    Compare(Rel r, NodeP x, NodeP y)
        : Node(ExprType::Logical, 1), rel(r), a(std::move(x)), b(std::move(y))
    {}
    bool L(const EvalContext &ctx) const override
    {
        int c = 0;
        switch (a->type) {
        case ExprType::Character: {
            auto x = a->C(ctx);
            auto y = b->C(ctx);
            // Every relation except "==" looks only at the length of the right side. "ABC" = "AB"
            // is true and "ABC" > "AB" is false, since the first two bytes agree; an empty right
            // side equals any text.
            c = rel == Rel::ExactEq ? CompareExact(x, y) : CompareOverRight(x, y);
            break;
        }
        case ExprType::Numeric: {
            double x = a->N(ctx), y = b->N(ctx);
            c = x < y ? -1 : x > y ? 1 : 0;
            break;
        }
        case ExprType::Logical: {
            bool x = a->L(ctx), y = b->L(ctx);
            // False sorts before true.
            c = x == y ? 0 : (x ? 1 : -1);
            break;
        }
        }
        return Holds(rel, c);
    }
};

struct Contains : Node {
    NodeP a, b;
    Contains(NodeP x, NodeP y) : Node(ExprType::Logical, 1), a(std::move(x)), b(std::move(y)) {}
    bool L(const EvalContext &ctx) const override
    {
        // The left text is searched for in the right one with its trailing blanks: a field of 5
        // bytes holding "AB   " is not found in "CAB". An empty left text is never contained,
        // although find alone would report a match at position 0.
        auto x = a->C(ctx);
        if (x.empty())
            return false;
        return b->C(ctx).find(x) != std::string_view::npos;
    }
};

struct AndOr : Node {
    bool isAnd;
    NodeP a, b;
    AndOr(bool and_, NodeP x, NodeP y)
        : Node(ExprType::Logical, 1), isAnd(and_), a(std::move(x)), b(std::move(y))
    {}
    bool L(const EvalContext &ctx) const override
    {
        // The right side is evaluated only when the left one has not settled the result, so a
        // cheap or selective term is best written first.
        return isAnd ? (a->L(ctx) && b->L(ctx)) : (a->L(ctx) || b->L(ctx));
    }
};

struct Not : Node {
    NodeP a;
    explicit Not(NodeP x) : Node(ExprType::Logical, 1), a(std::move(x)) {}
    bool L(const EvalContext &ctx) const override { return !a->L(ctx); }
};

struct Iif : Node {
    NodeP c, a, b;
    // Type and width are read before x and y are moved into the members. The wider result sets the
    // width, so a key has room for either branch.
    Iif(NodeP cond, NodeP x, NodeP y)
        : Node(x->type, x->width > y->width ? x->width : y->width),
          c(std::move(cond)),
          a(std::move(x)),
          b(std::move(y))
    {}
    // Only the chosen branch is evaluated. The parser has made sure that both have the same type,
    // so whichever of N, L and C fits the node fits both.
    double N(const EvalContext &ctx) const override { return c->L(ctx) ? a->N(ctx) : b->N(ctx); }
    bool L(const EvalContext &ctx) const override { return c->L(ctx) ? a->L(ctx) : b->L(ctx); }
    std::string_view C(const EvalContext &ctx) const override
    {
        return c->L(ctx) ? a->C(ctx) : b->C(ctx);
    }
};

// Position of the last occurrence of the first text in the second, counted from 1, or 0 when there
// is none: RAT("a", "banana") finds index 5 and gives 6. An empty first text gives 0.
struct Rat : Node {
    NodeP a, b;
    Rat(NodeP x, NodeP y) : Node(ExprType::Numeric, 8), a(std::move(x)), b(std::move(y)) {}
    double N(const EvalContext &ctx) const override
    {
        auto x = a->C(ctx);
        if (x.empty())
            return 0;
        auto p = b->C(ctx).rfind(x);
        return p == std::string_view::npos ? 0 : double(p + 1);
    }
};

// Turns a computed number into a length or position. The negated test also catches NaN, which
// becomes 0 like negative values; fractions are cut, so 2.9 gives 2. The cap of 1e9 keeps the
// result within a 32-bit long or int.
long ToCount(double v)
{
    if (!(v > 0))
        return 0;
    if (v > 1e9)
        return 1000000000L;
    return long(v);
}

// Positions count from 1: SUBSTR("abcdef", 3, 2) takes two bytes from index 2 and gives "cd". The
// result is a part of the operand's view, so no buffer is needed.
struct Substr : Node {
    NodeP s, start, len;
    Substr(NodeP a, NodeP b, NodeP c, int w)
        : Node(ExprType::Character, w), s(std::move(a)), start(std::move(b)), len(std::move(c))
    {}
    std::string_view C(const EvalContext &ctx) const override
    {
        auto v = s->C(ctx);
        long from = ToCount(start->N(ctx));
        if (from < 1)
            from = 1;
        // A start behind the text gives no text. The test also protects the call below, since
        // substr throws for a position past the end.
        if (std::size_t(from) > v.size())
            return {};
        // Without a length the rest of the text is taken; substr itself shortens a length that
        // reaches beyond the end.
        std::size_t n = len ? std::size_t(ToCount(len->N(ctx))) : std::string_view::npos;
        return v.substr(std::size_t(from - 1), n);
    }
};

struct Space : Node {
    NodeP n;
    mutable std::string buf;
    Space(NodeP x, int w) : Node(ExprType::Character, w), n(std::move(x)) {}
    std::string_view C(const EvalContext &ctx) const override
    {
        long k = ToCount(n->N(ctx));
        // The same limit as for the declared width in ParseCall, so a constant count gives exactly
        // as many blanks as the width says.
        if (k > 65535)
            k = 65535;
        buf.assign(std::size_t(k), ' ');
        return buf;
    }
};

// Writes v right-aligned in len characters and gives up decimals before it gives up the number.
// With 123.456, length 5 and 3 decimals, "123.456" and "123.46" are too long and "123.5" is
// returned. If the whole part alone does not fit, the result is len asterisks.
std::string FormatStr(double v, long len, long dec)
{
    if (len < 1)
        len = 1;
    if (len > 255)
        len = 255;
    if (dec < 0)
        dec = 0;
    // Keeps two places for a digit and the decimal point; a length of 1 or 2 leaves no decimals at
    // all.
    if (dec > len - 2)
        dec = len > 2 ? len - 2 : 0;
    char buf[512];
    for (long d = dec;; --d) {
        std::snprintf(buf, sizeof buf, "%*.*f", int(len), int(d), v);
        // The width given to snprintf is a minimum, so the text can come out longer. A huge number
        // may be cut at the end of buf, but 511 characters still exceed the largest length of 255
        // and count as not fitting.
        if (long(std::strlen(buf)) <= len)
            return buf;
        if (d == 0)
            break;
    }
    return std::string(std::size_t(len), '*');
}

struct Str : Node {
    NodeP v, len, dec;
    mutable std::string buf;
    Str(NodeP a, NodeP b, NodeP c, int w)
        : Node(ExprType::Character, w), v(std::move(a)), len(std::move(b)), dec(std::move(c))
    {}
    std::string_view C(const EvalContext &ctx) const override
    {
        // STR() with one argument uses ten places and no decimals.
        long l = len ? ToCount(len->N(ctx)) : 10;
        long d = dec ? ToCount(dec->N(ctx)) : 0;
        buf = FormatStr(v->N(ctx), l, d);
        return buf;
    }
};

struct RecNoFn : Node {
    RecNoFn() : Node(ExprType::Numeric, 8) {}
    double N(const EvalContext &ctx) const override { return double(ctx.recno); }
};

struct DeletedFn : Node {
    DeletedFn() : Node(ExprType::Logical, 1) {}
    bool L(const EvalContext &ctx) const override
    {
        // Byte 0 of the image is the deletion mark. With an empty image, where there is no record,
        // the answer is false.
        return !ctx.record.empty() && ctx.record[0] == '*';
    }
};

// ------------------------------------------------------------------ analysis

// The text of a constant character expression (literals joined with +).
bool ConstText(const Node &n, std::string &out)
{
    if (auto *l = dynamic_cast<const StrLit *>(&n)) {
        out += l->v;
        return true;
    }
    // Joins the pieces in reading order, which puts together again what QuoteLiteral had to split.
    // When a later piece is not constant, out may already hold the earlier ones, so it is of use
    // only after true.
    if (auto *c = dynamic_cast<const Concat *>(&n))
        return ConstText(*c->a, out) && ConstText(*c->b, out);
    return false;
}

// Gathers terms that must all hold for the expression to be true. With NAME 10 bytes at offset 1
// and QTY 5 at offset 11, NAME="AB" .AND. QTY=5 gives shape "C1,10" with text "AB" and shape
// "N11,5" with number 5. A term that yields nothing is harmless: the conditions narrow the
// candidates, and the full expression still decides.
void CollectKeyConditions(const Node &n, std::vector<KeyCondition> &out)
{
    if (auto *ao = dynamic_cast<const AndOr *>(&n)) {
        if (ao->isAnd) {
            CollectKeyConditions(*ao->a, out);
            CollectKeyConditions(*ao->b, out);
        }
        // Below .OR. a term need not hold for the whole to be true, so neither side may be
        // reported.
        return;
    }
    auto *cmp = dynamic_cast<const Compare *>(&n);
    // The shape is taken from the left side and the constant from the right, so "AB"=NAME gives no
    // condition. Terms under .NOT. end here too.
    if (!cmp || (cmp->rel != Rel::Eq && cmp->rel != Rel::ExactEq))
        return;
    KeyCondition k;
    k.shape = cmp->a->Shape();
    if (k.shape.empty())
        return;
    k.width = cmp->a->width;
    k.exact = cmp->rel == Rel::ExactEq;
    if (cmp->a->type == ExprType::Numeric) {
        if (!cmp->b->IsConst())
            return;
        k.numeric = true;
        // The operands share a type and IsConst has answered true, so b is a NumLit.
        k.number = static_cast<const NumLit &>(*cmp->b).v;
    } else if (cmp->a->type != ExprType::Character || !ConstText(*cmp->b, k.text)) {
        // A partly filled k.text is dropped together with k.
        return;
    }
    out.push_back(std::move(k));
}

// ------------------------------------------------------------------ lexer

enum class Tok { End, Number, String, Ident, LParen, RParen, Comma, Op, And, Or, Not, True, False };

// A fresh token is End at position 0. For literals and names, text is a copy, so tokens do not
// depend on the source once it has been read.
struct Token {
    Tok kind = Tok::End;
    std::string text; // identifier (upper case), string value or operator
    double number = 0;
    std::size_t pos = 0;
};

// One function for each level of precedence, from loosest to tightest: .OR., .AND., .NOT.,
// relations, plus and minus, times and divide, sign, primary. Each expects its first token in tok_
// and leaves there the first token it did not use. The text and the field list are only referred
// to and must outlive the parser.
class Parser {
public:
    Parser(std::string_view text, const std::vector<FieldDef> &fields) : s_(text), fields_(fields)
    {
        // Loads the first token, so an error at the start of the text is thrown from the
        // constructor.
        Next();
    }

    // True once the text called FOLD().
    bool Folds() const { return folds_; }

    NodeP ParseAll()
    {
        if (tok_.kind == Tok::End)
            Fail("empty expression");
        NodeP n = ParseOr();
        // Whatever is left over is an error. This is also how a second relation is caught: in
        // A=B=C, ParseRel stops after A=B and the next "=" is reported here.
        if (tok_.kind != Tok::End)
            Fail("unexpected \"" + Spelling() + "\"");
        return n;
    }

private:
    [[noreturn]] void Fail(const std::string &why, std::size_t pos = std::string::npos) const
    {
        if (pos == std::string::npos)
            pos = tok_.pos;
        // Positions are kept from 0 and shown from 1.
        throw EXbaseError("Invalid expression \"" + std::string(s_) + "\" at position " +
                          std::to_string(pos + 1) + ": " + why);
    }

    std::string Spelling() const
    {
        switch (tok_.kind) {
        case Tok::End: return "end";
        case Tok::Number:
        case Tok::Ident:
        case Tok::Op: return tok_.text;
        case Tok::String: return "string";
        case Tok::LParen: return "(";
        case Tok::RParen: return ")";
        case Tok::Comma: return ",";
        case Tok::And: return ".AND.";
        case Tok::Or: return ".OR.";
        case Tok::Not: return ".NOT.";
        case Tok::True: return ".T.";
        case Tok::False: return ".F.";
        }
        return "?";
    }

    static bool IsAlpha(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // The dot word at p (".AND." and the like), or End when there is none.
    Tok DotWord(std::size_t p, std::size_t &len) const
    {
        static const struct {
            const char *w;
            Tok t;
        } words[] = {{".AND.", Tok::And}, {".OR.", Tok::Or},   {".NOT.", Tok::Not},
                     {".T.", Tok::True},  {".F.", Tok::False}, {".Y.", Tok::True},
                     {".N.", Tok::False}};
        for (auto &w : words) {
            std::size_t n = std::strlen(w.w);
            // The length is tested first because substr would return a shorter piece near the end
            // of the text.
            if (p + n <= s_.size() && txt::SameText(s_.substr(p, n), w.w)) {
                len = n;
                return w.t;
            }
        }
        return Tok::End;
    }

    // Replaces tok_ with the next token and moves p_ behind it. At the end of the text the token
    // stays End, however often this is called.
    void Next()
    {
        while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) <= ' ')
            ++p_;
        tok_ = Token{};
        tok_.pos = p_;
        if (p_ >= s_.size())
            return;
        char c = s_[p_];
        if (IsDigit(c) || (c == '.' && p_ + 1 < s_.size() && IsDigit(s_[p_ + 1]))) {
            std::size_t b = p_;
            while (p_ < s_.size() && IsDigit(s_[p_]))
                ++p_;
            // The point belongs to the number only when a digit follows. In QTY=5.AND.OK the
            // number is 5, and the point remains for the word .AND.; a number such as .5 passes
            // the first loop without a digit and is picked up here.
            if (p_ + 1 < s_.size() && s_[p_] == '.' && IsDigit(s_[p_ + 1])) {
                ++p_;
                while (p_ < s_.size() && IsDigit(s_[p_]))
                    ++p_;
            }
            tok_.kind = Tok::Number;
            tok_.text = std::string(s_.substr(b, p_ - b));
            tok_.number = std::strtod(tok_.text.c_str(), nullptr);
            return;
        }
        if (c == '.') {
            std::size_t n = 0;
            Tok t = DotWord(p_, n);
            if (t == Tok::End)
                Fail("unknown operator", p_);
            tok_.kind = t;
            p_ += n;
            return;
        }
        if (c == '"' || c == '\'' || c == '[') {
            char close = c == '[' ? ']' : c;
            // There are no escapes: the first closing delimiter ends the string, so a text
            // containing it needs another pair. QuoteLiteral chooses the delimiters accordingly.
            std::size_t e = s_.find(close, p_ + 1);
            if (e == std::string_view::npos)
                Fail("unterminated string", p_);
            tok_.kind = Tok::String;
            tok_.text = std::string(s_.substr(p_ + 1, e - p_ - 1));
            p_ = e + 1;
            return;
        }
        if (IsAlpha(c)) {
            std::size_t b = p_;
            while (p_ < s_.size() && (IsAlpha(s_[p_]) || IsDigit(s_[p_])))
                ++p_;
            tok_.kind = Tok::Ident;
            // Names become upper case here, which makes the later comparisons with field and
            // function names plain equality tests.
            tok_.text = txt::UpperCase(s_.substr(b, p_ - b));
            return;
        }
        ++p_;
        switch (c) {
        case '(': tok_.kind = Tok::LParen; return;
        case ')': tok_.kind = Tok::RParen; return;
        case ',': tok_.kind = Tok::Comma; return;
        case '!':
            if (p_ < s_.size() && s_[p_] == '=') {
                ++p_;
                tok_.kind = Tok::Op;
                tok_.text = "!=";
                return;
            }
            tok_.kind = Tok::Not;
            return;
        case '<':
            tok_.kind = Tok::Op;
            // Takes both "<=" and "<>"; the second character is consumed as it is appended.
            if (p_ < s_.size() && (s_[p_] == '=' || s_[p_] == '>'))
                tok_.text = std::string("<") + s_[p_++];
            else
                tok_.text = "<";
            return;
        case '>':
            tok_.kind = Tok::Op;
            if (p_ < s_.size() && s_[p_] == '=') {
                ++p_;
                tok_.text = ">=";
            } else
                tok_.text = ">";
            return;
        case '=':
            tok_.kind = Tok::Op;
            if (p_ < s_.size() && s_[p_] == '=') {
                ++p_;
                tok_.text = "==";
            } else
                tok_.text = "=";
            return;
        case '+':
        case '-':
        case '*':
        case '/':
        case '#':
        case '$':
            tok_.kind = Tok::Op;
            tok_.text = std::string(1, c);
            return;
        // p_ has already passed the character, hence the step back.
        default: Fail(std::string("unexpected character \"") + c + "\"", p_ - 1);
        }
    }

    bool AtOp(const char *op) const { return tok_.kind == Tok::Op && tok_.text == op; }

    // The caller passes the position of the operator, because by now tok_ stands behind the
    // operand.
    void Want(ExprType t, const Node &n, std::size_t pos, const char *what) const
    {
        if (n.type != t)
            Fail(std::string(what), pos);
    }

    NodeP ParseOr()
    {
        NodeP a = ParseAnd();
        while (tok_.kind == Tok::Or) {
            std::size_t pos = tok_.pos;
            Next();
            NodeP b = ParseAnd();
            Want(ExprType::Logical, *a, pos, ".OR. needs logical operands");
            Want(ExprType::Logical, *b, pos, ".OR. needs logical operands");
            // The tree so far becomes the left operand, so a chain groups from the left and is
            // evaluated in reading order. ParseAnd builds its chains the same way.
            a = std::make_unique<AndOr>(false, std::move(a), std::move(b));
        }
        return a;
    }

    NodeP ParseAnd()
    {
        NodeP a = ParseNot();
        while (tok_.kind == Tok::And) {
            std::size_t pos = tok_.pos;
            Next();
            NodeP b = ParseNot();
            Want(ExprType::Logical, *a, pos, ".AND. needs logical operands");
            Want(ExprType::Logical, *b, pos, ".AND. needs logical operands");
            a = std::make_unique<AndOr>(true, std::move(a), std::move(b));
        }
        return a;
    }

    // Takes a whole relation as its operand: .NOT. A = B means .NOT. (A = B). The recursion allows
    // several .NOT. in a row.
    NodeP ParseNot()
    {
        if (tok_.kind == Tok::Not) {
            std::size_t pos = tok_.pos;
            Next();
            NodeP a = ParseNot();
            Want(ExprType::Logical, *a, pos, ".NOT. needs a logical operand");
            return std::make_unique<Not>(std::move(a));
        }
        return ParseRel();
    }

    // Reads at most one relation. Its operands come from ParseAdd, so a logical operand built with
    // .AND., .OR. or .NOT. needs parentheses.
    NodeP ParseRel()
    {
        NodeP a = ParseAdd();
        if (tok_.kind != Tok::Op)
            return a;
        std::string op = tok_.text;
        std::size_t pos = tok_.pos;
        Rel rel;
        if (op == "=")
            rel = Rel::Eq;
        else if (op == "==")
            rel = Rel::ExactEq;
        else if (op == "<>" || op == "#" || op == "!=")
            rel = Rel::Ne;
        else if (op == "<")
            rel = Rel::Lt;
        else if (op == ">")
            rel = Rel::Gt;
        else if (op == "<=")
            rel = Rel::Le;
        else if (op == ">=")
            rel = Rel::Ge;
        else if (op == "$") {
            Next();
            NodeP b = ParseAdd();
            if (a->type != ExprType::Character || b->type != ExprType::Character)
                Fail("$ needs character operands", pos);
            return std::make_unique<Contains>(std::move(a), std::move(b));
        } else
            return a;
        Next();
        NodeP b = ParseAdd();
        if (a->type != b->type)
            Fail("operands of " + op + " have different types", pos);
        return std::make_unique<Compare>(rel, std::move(a), std::move(b));
    }

    // The operand type decides what "+" means: texts are joined and numbers are added. "-" is for
    // numbers only, and logical operands are refused for both.
    NodeP ParseAdd()
    {
        NodeP a = ParseMul();
        while (AtOp("+") || AtOp("-")) {
            char op = tok_.text[0];
            std::size_t pos = tok_.pos;
            Next();
            NodeP b = ParseMul();
            if (a->type != b->type)
                Fail(std::string("operands of ") + op + " have different types", pos);
            if (a->type == ExprType::Character && op == '+')
                a = std::make_unique<Concat>(std::move(a), std::move(b));
            else if (a->type == ExprType::Numeric)
                a = std::make_unique<Arith>(op, std::move(a), std::move(b));
            else
                Fail(std::string("operator ") + op + " does not apply to these operands", pos);
        }
        return a;
    }

    NodeP ParseMul()
    {
        NodeP a = ParseUnary();
        while (AtOp("*") || AtOp("/")) {
            char op = tok_.text[0];
            std::size_t pos = tok_.pos;
            Next();
            NodeP b = ParseUnary();
            if (a->type != ExprType::Numeric || b->type != ExprType::Numeric)
                Fail(std::string("operator ") + op + " needs numbers", pos);
            a = std::make_unique<Arith>(op, std::move(a), std::move(b));
        }
        return a;
    }

    // Signs bind tighter than times and divide and may be repeated, as in --5.
    NodeP ParseUnary()
    {
        if (AtOp("-") || AtOp("+")) {
            bool neg = tok_.text == "-";
            std::size_t pos = tok_.pos;
            Next();
            NodeP a = ParseUnary();
            Want(ExprType::Numeric, *a, pos, "a sign needs a number");
            if (!neg)
                return a;
            // Folding the sign into the literal keeps -5 a constant. As a Negate node it would not
            // pass IsConst, and QTY=-5 would give no key condition.
            if (a->IsConst())
                return std::make_unique<NumLit>(-static_cast<NumLit &>(*a).v);
            return std::make_unique<Negate>(std::move(a));
        }
        return ParsePrimary();
    }

    NodeP ParsePrimary()
    {
        switch (tok_.kind) {
        case Tok::Number: {
            double v = tok_.number;
            Next();
            return std::make_unique<NumLit>(v);
        }
        case Tok::String: {
            std::string v = tok_.text;
            Next();
            return std::make_unique<StrLit>(std::move(v));
        }
        case Tok::True: Next(); return std::make_unique<BoolLit>(true);
        case Tok::False: Next(); return std::make_unique<BoolLit>(false);
        case Tok::LParen: {
            Next();
            NodeP a = ParseOr();
            if (tok_.kind != Tok::RParen)
                Fail("\")\" expected");
            Next();
            return a;
        }
        case Tok::Ident: {
            std::string name = tok_.text;
            std::size_t pos = tok_.pos;
            Next();
            // An opening parenthesis alone tells a call from a field, so a field may bear the name
            // of a function.
            if (tok_.kind == Tok::LParen)
                return ParseCall(name, pos);
            return FieldNode(name, pos);
        }
        case Tok::End: Fail("expression ends too early");
        default: Fail("unexpected \"" + Spelling() + "\"");
        }
    }

    // Takes the first field whose name equals the upper-case identifier, so the definitions must
    // hold upper-case names. Only offset and length go into the node: an expression fits the
    // record layout it was compiled for and must be compiled again when that changes.
    NodeP FieldNode(const std::string &name, std::size_t pos)
    {
        for (const auto &f : fields_) {
            if (f.name != name)
                continue;
            switch (f.type) {
            case 'N':
            case 'F': return std::make_unique<NumField>(f.offset, f.length);
            case 'L': return std::make_unique<LogField>(f.offset);
            case 'M': Fail("memo field " + name + " cannot be used in an expression", pos);
            default: return std::make_unique<CharField>(f.offset, f.length);
            }
        }
        Fail("unknown field " + name, pos);
    }

    // Called with tok_ on the opening parenthesis and returns with tok_ behind the closing one.
    // Each argument is a full expression, and a comma must be followed by another one.
    std::vector<NodeP> Args(const std::string &fn)
    {
        std::vector<NodeP> args;
        Next(); // past "("
        if (tok_.kind == Tok::RParen) {
            Next();
            return args;
        }
        for (;;) {
            args.push_back(ParseOr());
            if (tok_.kind == Tok::Comma) {
                Next();
                continue;
            }
            if (tok_.kind == Tok::RParen) {
                Next();
                return args;
            }
            Fail("\",\" or \")\" expected in the arguments of " + fn);
        }
    }

    // For a missing or computed argument the value is unknown while compiling, and the default
    // serves to declare a width.
    static double ConstOr(const NodeP &n, double dflt)
    {
        return n && n->IsConst() ? static_cast<const NumLit &>(*n).v : dflt;
    }

    // The arguments are parsed before the name is looked at, so an error inside them is reported
    // ahead of an unknown function.
    NodeP ParseCall(const std::string &name, std::size_t pos)
    {
        auto args = Args(name);
        auto need = [&](std::size_t lo, std::size_t hi) {
            if (args.size() < lo || args.size() > hi)
                Fail("wrong number of arguments for " + name + "()", pos);
        };
        // Indexes args without a test, so need() has to come first.
        auto type = [&](std::size_t i, ExprType t) {
            if (args[i]->type != t)
                Fail("argument " + std::to_string(i + 1) + " of " + name + "() has the wrong type",
                     pos);
        };
        if (name == "UPPER") {
            need(1, 1);
            type(0, ExprType::Character);
            return std::make_unique<Upper>(std::move(args[0]));
        }
        if (name == "FOLD") {
            need(1, 1);
            type(0, ExprType::Character);
            // Noted for the text as a whole, however deeply the call is nested, so that CompileKey
            // can refuse it.
            folds_ = true;
            return std::make_unique<Fold>(std::move(args[0]));
        }
        if (name == "IIF") {
            need(3, 3);
            type(0, ExprType::Logical);
            if (args[1]->type != args[2]->type)
                Fail("the two results of IIF() have different types", pos);
            return std::make_unique<Iif>(std::move(args[0]), std::move(args[1]),
                                         std::move(args[2]));
        }
        if (name == "RAT") {
            need(2, 2);
            type(0, ExprType::Character);
            type(1, ExprType::Character);
            return std::make_unique<Rat>(std::move(args[0]), std::move(args[1]));
        }
        if (name == "SUBSTR") {
            need(2, 3);
            type(0, ExprType::Character);
            type(1, ExprType::Numeric);
            if (args.size() == 3)
                type(2, ExprType::Numeric);
            int w = args[0]->width;
            // A constant length is the width. Otherwise a constant start shortens the operand's
            // width: 10 bytes from position 4 leave 10 - 3 = 7, and a start beyond the width
            // leaves 0. With neither constant, the operand's own width is the upper limit.
            if (args.size() == 3 && args[2]->IsConst()) {
                w = int(ToCount(ConstOr(args[2], 0)));
            } else if (args[1]->IsConst()) {
                long from = ToCount(ConstOr(args[1], 1));
                w = from > w ? 0 : w - int(from < 1 ? 0 : from - 1);
            }
            NodeP len = args.size() == 3 ? std::move(args[2]) : nullptr;
            return std::make_unique<Substr>(std::move(args[0]), std::move(args[1]), std::move(len),
                                            w);
        }
        if (name == "SPACE") {
            need(1, 1);
            type(0, ExprType::Numeric);
            int w = int(ToCount(ConstOr(args[0], 0)));
            return std::make_unique<Space>(std::move(args[0]), w > 65535 ? 65535 : w);
        }
        if (name == "STR") {
            need(1, 3);
            type(0, ExprType::Numeric);
            for (std::size_t i = 1; i < args.size(); ++i)
                type(i, ExprType::Numeric);
            // Has to be worked out before args[1] is moved into the node. A computed length is
            // declared as 10, whatever it turns out to be for a record.
            int w = args.size() >= 2 ? int(ToCount(ConstOr(args[1], 10))) : 10;
            NodeP len = args.size() >= 2 ? std::move(args[1]) : nullptr;
            NodeP dec = args.size() >= 3 ? std::move(args[2]) : nullptr;
            return std::make_unique<Str>(std::move(args[0]), std::move(len), std::move(dec),
                                         w > 255 ? 255 : w);
        }
        if (name == "RECNO") {
            need(0, 0);
            return std::make_unique<RecNoFn>();
        }
        if (name == "DELETED") {
            need(0, 0);
            return std::make_unique<DeletedFn>();
        }
        Fail("unknown function " + name + "()", pos);
    }

    std::string_view s_;
    const std::vector<FieldDef> &fields_;
    std::size_t p_ = 0;
    Token tok_;
    bool folds_ = false;
};

} // namespace

// ------------------------------------------------------------------ Expr

Expr::Expr() = default;
Expr::Expr(Expr &&) noexcept = default;
Expr &Expr::operator=(Expr &&) noexcept = default;
Expr::~Expr() = default;

// Throws EXbaseError for text that does not parse, an empty one included. The parser reads the
// copy in e.text_ and is finished before e is returned; the nodes own their strings, so the
// caller's text may go afterwards.
Expr Expr::Compile(std::string_view text, const std::vector<FieldDef> &fields)
{
    Expr e;
    e.text_ = std::string(text);
    Parser p(e.text_, fields);
    e.root_ = p.ParseAll();
    e.folds_ = p.Folds();
    return e;
}

// Folding can change the length of a text and depends on the folder in force, so stored keys could
// stop matching later searches.
Expr Expr::CompileKey(std::string_view text, const std::vector<FieldDef> &fields)
{
    Expr e = Compile(text, fields);
    if (e.folds_)
        throw EXbaseError("FOLD() cannot make an index key: \"" + std::string(text) + "\"");
    return e;
}

ExprType Expr::Type() const
{
    if (!root_)
        throw EXbaseError("Empty expression");
    return root_->type;
}

int Expr::Width() const
{
    // An expression that was never compiled has width 0, whereas Type and the Eval functions throw
    // for it.
    if (!root_)
        return 0;
    return root_->width;
}

bool Expr::EvalBool(const EvalContext &ctx) const
{
    if (!root_ || root_->type != ExprType::Logical)
        throw EXbaseError("Expression \"" + text_ + "\" is not logical");
    return root_->L(ctx);
}

double Expr::EvalNumber(const EvalContext &ctx) const
{
    if (!root_ || root_->type != ExprType::Numeric)
        throw EXbaseError("Expression \"" + text_ + "\" is not numeric");
    return root_->N(ctx);
}

std::string Expr::EvalString(const EvalContext &ctx) const
{
    if (!root_ || root_->type != ExprType::Character)
        throw EXbaseError("Expression \"" + text_ + "\" is not a character expression");
    // Copies the text, so the result stays good when the next record is evaluated.
    return std::string(root_->C(ctx));
}

// Pads or cuts the text to the declared width, which gives all keys of one expression the same
// length. SUBSTR(NAME, 9, 5) on a 10-byte field yields 2 bytes, and 3 blanks are added. EvalString
// has already thrown if there is no tree.
std::string Expr::EvalKey(const EvalContext &ctx) const
{
    std::string k = EvalString(ctx);
    k.resize(std::size_t(root_->width), ' ');
    return k;
}

std::string Expr::Shape() const { return root_ ? root_->Shape() : std::string(); }

// An empty list means only that no usable term was found; it says nothing about which records
// match.
std::vector<KeyCondition> Expr::KeyConditions() const
{
    std::vector<KeyCondition> out;
    if (root_ && root_->type == ExprType::Logical)
        CollectKeyConditions(*root_, out);
    return out;
}

// Writes text as a character expression that evaluates to the same bytes. It prefers one literal,
// trying double quotes, single quotes and brackets in turn; for brackets only the closing one
// matters, since the lexer ends a string there.
std::string QuoteLiteral(std::string_view text)
{
    if (text.find('"') == std::string_view::npos)
        return "\"" + std::string(text) + "\"";
    if (text.find('\'') == std::string_view::npos)
        return "'" + std::string(text) + "'";
    if (text.find(']') == std::string_view::npos)
        return "[" + std::string(text) + "]";
    // Every delimiter occurs: join pieces, each quoted with a delimiter it lacks.
    std::string out = "(";
    std::size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        // The longest run from i that lacks double quotes, else single quotes.
        std::size_t dq = text.find('"', i);
        std::size_t sq = text.find('\'', i);
        if (dq == std::string_view::npos)
            dq = text.size();
        if (sq == std::string_view::npos)
            sq = text.size();
        std::string piece;
        char open, close;
        // Takes the longer of the two runs, so each round moves on: at most one of the two quotes
        // can stand at i itself. For a"b'c]d the first piece is a"b in single quotes and the
        // second is 'c]d in double quotes, joined by a plus sign.
        if (dq >= sq) {
            piece = text.substr(i, dq - i);
            open = close = '"';
            i = dq;
        } else {
            piece = text.substr(i, sq - i);
            open = close = '\'';
            i = sq;
        }
        if (!first)
            out += "+";
        out += open;
        out += piece;
        out += close;
        first = false;
    }
    // The parentheses keep the joined pieces one operand wherever the caller inserts the result.
    return out + ")";
}

} // namespace xb
