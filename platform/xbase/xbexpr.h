// The xBase expression language of filters and index keys.
//
//   fields by name in any case; numbers; strings in "...", '...' or [...];
//   .T. .F.; + - * /; = == < > <= >= <> # != $; .AND. .OR. .NOT. (and !);
//   parentheses; UPPER IIF RAT SUBSTR SPACE STR RECNO DELETED FOLD.
//
// UPPER() changes ASCII letters only, so keys keep their length and order.
// FOLD() folds the case of letters for matching (FOLD(x) $ FOLD(y) finds
// y in x whatever the case): ASCII letters to lower case, unless the
// program installs a folding of its own with SetTextFolder (a Unicode one).
// It serves filters only; no index key is made with it.
//
// .AND. binds tighter than .OR.; "10.and." is the number 10 and .AND..
// Strings compare over the length of the right operand (a shorter left one
// is padded with blanks), so "mbox = 'In'" matches every folder beginning
// with In ("mbox = 'In '" still matches "In Box"); "==" compares the whole
// blank-padded values and is the exact test.
// "a $ b" is true when a occurs in b; an empty a never occurs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xbase/xbfile.h"

namespace xb {

enum class ExprType { Character, Numeric, Logical };

// What an expression is evaluated on: one record image (byte 0 is the
// delete flag, then the fields) and its record number.
struct EvalContext {
    std::string_view record;
    std::uint32_t recno = 0;
};

// One comparison of an expression with a constant that must hold for a
// logical expression to be true, so that an index whose key is that
// expression can answer it.
struct KeyCondition {
    std::string shape;    // Expr::Shape() of the compared expression
    int width = 0;        // its width
    bool numeric = false; // a number compared (else text)
    bool exact = false;   // "==" (else "=": over the length of the text)
    std::string text;     // the constant text
    double number = 0;    // the constant number
};

// The folding of FOLD(): text to text (out replaced, its room reused), the
// same text always to the same result. nullptr puts back the built-in
// ASCII folding. Set it before queries run; it holds for every expression
// of the process.
using TextFolder = void (*)(std::string_view text, std::string &out);
void SetTextFolder(TextFolder folder);
// The text as FOLD() folds it.
void FoldText(std::string_view text, std::string &out);
std::string FoldText(std::string_view text);

class Expr {
public:
    struct Node;

    // Compiles text against a table's fields. A malformed expression, an
    // unknown name or a type mismatch throws EXbaseError naming the place.
    static Expr Compile(std::string_view text, const std::vector<FieldDef> &fields);
    // The same for an index key (or its condition): also refuses FOLD(),
    // whose results depend on the folding installed.
    static Expr CompileKey(std::string_view text, const std::vector<FieldDef> &fields);

    Expr();
    Expr(Expr &&) noexcept;
    Expr &operator=(Expr &&) noexcept;
    ~Expr();

    bool Valid() const { return root_ != nullptr; }
    ExprType Type() const;
    // Result width of a character expression (its key length); 8 for
    // numbers, 1 for logicals.
    int Width() const;
    const std::string &Text() const { return text_; }

    bool EvalBool(const EvalContext &ctx) const;
    double EvalNumber(const EvalContext &ctx) const;
    std::string EvalString(const EvalContext &ctx) const;
    // A character result blank-padded or cut to Width().
    std::string EvalKey(const EvalContext &ctx) const;

    // A canonical form of the expression when its value depends only on
    // fields and a character value always has Width() bytes (fields, UPPER
    // and + of them); empty otherwise. Two expressions on one table with the
    // same shape give the same value on every record.
    std::string Shape() const;
    // The comparisons "x = constant" and "x == constant" (x having a shape,
    // the constant on the right) among the operands of the outermost .AND.
    // chain of a logical expression: each must hold wherever the whole is
    // true. Nothing under .OR. or .NOT. is taken.
    std::vector<KeyCondition> KeyConditions() const;

private:
    std::unique_ptr<Node> root_;
    std::string text_;
    bool folds_ = false;
};

// A string literal of the expression language that stands for text: the
// text in double quotes, else in single quotes, else in brackets, whichever
// delimiter it does not contain; a text holding all three becomes a
// parenthesised concatenation of such literals.
std::string QuoteLiteral(std::string_view text);

} // namespace xb
