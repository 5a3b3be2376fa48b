// The message model: computed content type, validation, copying, clearing,
// attachments from and to files, and the stored form of its lists.
#include "mail/msmimetypes.h"
#include "mail/msmsg.h"
#include "mail/msstore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace ms;
using namespace net;

namespace fs = std::filesystem;

namespace {

// Emptying the data first means a shorter value leaves no tail of the old one. The string_view
// carries its own length, so NUL bytes get through, and an empty view leaves the item without
// data.
void SetBytes(TmsAttItem &item, std::string_view bytes)
{
    item.Data().Clear();
    item.Data().WriteString(bytes);
}

std::string Bytes(const TmsAttItem &item) { return std::string(item.Data().Bytes()); }

// A fixed type table and a private scratch folder for every test.
class Model : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mixed letter case matters: AttachmentTypeRule expects "Text/Plain" and "TEXT/HTML"
        // back letter for letter, and still expects quoted-printable for both. An extension
        // missing here, such as .bin, ends up as application/octet-stream.
        SetMimeTypeSource(std::make_shared<TMimeTypeTable>(TMimeTypeTable{
            {".txt", "Text/Plain"},
            {".rtf", "text/rtf"},
            {".html", "TEXT/HTML"},
            {".eml", "message/rfc822"},
            {".gif", "image/gif"},
        }));
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/tarrow-model-XXXXXX";
        // A fatal failure here leaves SetUp at once. GoogleTest then skips the test body but still
        // runs TearDown, with dir_ still empty.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // The table was installed through a free function, so it would outlast this fixture object
        // if it were not replaced here.
        SetMimeTypeSource(nullptr);
        fs::remove_all(dir_);
    }
    std::string Write(const std::string &name, const std::string &bytes)
    {
        std::string path = (dir_ / name).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller gets its path. Binary mode keeps CR LF pairs and NUL bytes as
        // given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A file that cannot be opened reads as an empty string, so comparing the result with "" does
    // not prove that the file exists.
    static std::string Read(const fs::path &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The name goes in before the type because SetFileName derives type and encoding from the
    // extension and would overwrite a type set earlier. The list owns the item; the returned
    // reference is good for as long as the item stays in it.
    static TmsAttItem &Attach(TmsCustomMessage &m, const std::string &name, const std::string &type)
    {
        auto &item = m.Attachments().Add(std::make_unique<TmsAttItem>());
        item.SetFileName(name);
        item.SetContentType(type);
        return item;
    }
    fs::path dir_;
};

} // namespace

TEST_F(Model, NewMessageDefaults)
{
    TmsMessage m;
    EXPECT_EQ(m.ContentType(), "text/plain");
    EXPECT_EQ(m.Encoding(), meMIME);
    EXPECT_EQ(m.CharSet(), csUSASCII);
    EXPECT_EQ(m.Priority(), ptNormal);
    EXPECT_FALSE(m.ReturnReceipt());
    EXPECT_EQ(m.Subject(), "");
}

// The cases fix an order of precedence. An encoding other than MIME gives an empty type. With
// MIME, attachments that are all named "_alt.*" give multipart/alternative, even a single one
// without a body. Otherwise a lone attachment without a body lends its own type, a body plus an
// attachment or two attachments give multipart/mixed, and no attachment gives text/plain.
TEST_F(Model, ContentTypeRule)
{
    struct Case {
        const char *what;
        TMsgEncoding encoding;
        ms::StringList body;
        std::vector<std::pair<std::string, std::string>> atts; // name, type
        const char *want;
    };
    // The "_alt." test looks at the last path component and ignores letter case: "C:\Temp\_ALT.2"
    // and "/tmp/_Alt.0" both match. One attachment that does not match, as in the "alt and other"
    // cases, turns the whole message into multipart/mixed.
    const Case cases[] = {
        {"nothing", meMIME, {}, {}, "text/plain"},
        {"one empty line", meMIME, {""}, {}, "text/plain"},
        {"body and attachment", meMIME, {"hi"}, {{"a.gif", "image/gif"}}, "multipart/mixed"},
        {"single attachment", meMIME, {}, {{"a.gif", "image/gif"}}, "image/gif"},
        {"two attachments",
         meMIME,
         {},
         {{"a.gif", "image/gif"}, {"b.gif", "image/gif"}},
         "multipart/mixed"},
        {"alternatives",
         meMIME,
         {"x"},
         {{"_alt.1", "text/html"}, {"C:\\Temp\\_ALT.2", "text/html"}},
         "multipart/alternative"},
        {"alternative by slash path",
         meMIME,
         {},
         {{"/tmp/_Alt.0", "text/html"}},
         "multipart/alternative"},
        {"alt and other, body",
         meMIME,
         {"x"},
         {{"_alt.1", "text/html"}, {"b.gif", "image/gif"}},
         "multipart/mixed"},
        {"alt and other, no body",
         meMIME,
         {},
         {{"_alt.1", "text/html"}, {"b.gif", "image/gif"}},
         "multipart/mixed"},
        {"uuencode", meUU, {"x"}, {{"a.gif", "image/gif"}}, ""},
        {"uuencode empty", meUU, {}, {}, ""},
    };
    for (const auto &c : cases) {
        TmsMessage m;
        m.SetEncoding(c.encoding);
        m.SetBody(c.body);
        for (const auto &[name, type] : c.atts)
            Attach(m, name, type);
        EXPECT_EQ(m.ContentType(), c.want) << c.what;
    }
}

// ContentType() computes its answer from encoding, body and attachments, so the assigned
// "Text/HTML" is gone at the first read: an empty message reports text/plain.
TEST_F(Model, AssignedContentTypeDoesNotOutliveARead)
{
    TmsMessage m;
    m.SetContentType("Text/HTML");
    EXPECT_EQ(m.ContentType(), "text/plain");
}

// The extension picks the type and the type picks the encoding: text types go as quoted-printable,
// message/rfc822 raw, the rest of the cases as base64. A name without an extension is treated like
// one with an unknown extension.
TEST_F(Model, AttachmentTypeRule)
{
    struct Case {
        const char *name;
        const char *type;
        std::uint8_t encoding;
    };
    const Case cases[] = {
        {"notes.txt", "Text/Plain", aeQuotedPrintable},
        {"C:\\docs\\a.RTF", "text/rtf", aeQuotedPrintable},
        {"page.html", "TEXT/HTML", aeQuotedPrintable},
        {"fwd.eml", "message/rfc822", aeRaw},
        {"pic.gif", "image/gif", aeBase64},
        {"data.bin", "application/octet-stream", aeBase64},
        {"noext", "application/octet-stream", aeBase64},
    };
    for (const auto &c : cases) {
        TmsAttItem item;
        item.SetFileName(c.name);
        // The name is kept as given, folder part included; cutting it down to a bare file name is
        // left to SaveAttachment.
        EXPECT_EQ(item.FileName(), c.name);
        EXPECT_EQ(item.ContentType(), c.type) << c.name;
        EXPECT_EQ(item.Encoding(), c.encoding) << c.name;
    }
    TmsAttItem item;
    item.SetContentType("image/png");
    item.SetEncoding(aeRaw);
    // An empty name derives nothing, so the type and encoding set just before must survive.
    item.SetFileName("");
    EXPECT_EQ(item.ContentType(), "image/png");
    EXPECT_EQ(item.Encoding(), aeRaw);
    // Names are cut to 255 bytes without an error.
    item.SetFileName(std::string(300, 'f'));
    EXPECT_EQ(item.FileName().size(), 255u);
}

// The sender is checked before the recipients, so a message lacking both reports
// msErrSenderRequired. Entries with an empty address do not count as recipients, but they do no
// harm beside a real one: two empty "to" entries with one "cc" pass.
TEST_F(Model, Validate)
{
    struct Case {
        const char *what;
        const char *sender;
        std::vector<const char *> to, cc, bcc;
        int code; // 0: passes
    };
    const Case cases[] = {
        {"no sender, recipients", "", {"a@x"}, {}, {}, msErrSenderRequired},
        {"nothing at all", "", {}, {}, {}, msErrSenderRequired},
        {"no lists", "me@x", {}, {}, {}, msErrRecipientRequired},
        {"only empty addresses", "me@x", {"", ""}, {""}, {""}, msErrRecipientRequired},
        {"empty to, real cc", "me@x", {"", ""}, {"c@x"}, {}, 0},
        {"bcc only", "me@x", {}, {}, {"b@x"}, 0},
        {"to", "me@x", {"a@x"}, {}, {}, 0},
    };
    for (const auto &c : cases) {
        TmsMessage m;
        // The name is always filled in, which shows that the sender check depends on the address
        // alone.
        m.Sender().SetName("Named Sender");
        m.Sender().SetAddress(c.sender);
        for (auto *a : c.to)
            m.Recipients().AddAddress(a, "n");
        for (auto *a : c.cc)
            m.CC().AddAddress(a, "n");
        for (auto *a : c.bcc)
            m.BCC().AddAddress(a, "n");
        if (c.code == 0) {
            EXPECT_NO_THROW(m.Validate()) << c.what;
            continue;
        }
        try {
            m.Validate();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EMessageError &e) {
            EXPECT_EQ(e.Code(), c.code) << c.what;
            EXPECT_EQ(e.Message(), ErrorText(c.code)) << c.what;
        }
    }
}

// Clear empties the sender, headers, body, attachments and the three address lists. Subject,
// encoding, character set, priority and return receipt stay, so a message object reused after
// Clear still carries the old subject.
TEST_F(Model, ClearKeepsOptions)
{
    TmsMessage m;
    m.Sender().SetAddress("me@x");
    m.Sender().SetName("Me");
    m.SetSubject("s");
    m.SetEncoding(meUU);
    m.SetCharSet(csISO8859);
    m.SetPriority(ptHigh);
    m.SetReturnReceipt(true);
    m.Headers().push_back("X-Mailer: x");
    m.Body().push_back("b");
    Attach(m, "a.gif", "image/gif");
    m.Recipients().AddAddress("a@x", "");
    m.CC().AddAddress("c@x", "");
    m.BCC().AddAddress("b@x", "");
    m.Clear();
    EXPECT_EQ(m.Subject(), "s");
    EXPECT_EQ(m.Encoding(), meUU);
    EXPECT_EQ(m.CharSet(), csISO8859);
    EXPECT_EQ(m.Priority(), ptHigh);
    EXPECT_TRUE(m.ReturnReceipt());
    EXPECT_EQ(m.Sender().Address(), "");
    EXPECT_EQ(m.Sender().Name(), "");
    EXPECT_TRUE(m.Headers().empty());
    EXPECT_TRUE(m.Body().empty());
    EXPECT_EQ(m.Attachments().GetCount(), 0);
    EXPECT_EQ(m.Recipients().GetCount(), 0);
    EXPECT_EQ(m.CC().GetCount(), 0);
    EXPECT_EQ(m.BCC().GetCount(), 0);
}

TEST_F(Model, AssignCopiesEverythingIndependently)
{
    // The copy lives outside the block, so the checks run after the source is destroyed. Data
    // still shared with the source would show up there.
    TmsMessage copy;
    {
        TmsMessage source;
        source.Sender().SetAddress("me@x");
        source.SetSubject("subject");
        source.SetCharSet(csISO8859);
        source.SetPriority(ptLow);
        source.SetReturnReceipt(true);
        source.Tag = 42;
        source.Headers().push_back("X-A: 1");
        source.Body() = {"line 1", ""};
        // The explicit length of 9 is needed because the literal holds a NUL after "GIF"; without
        // it the string would end after three bytes.
        SetBytes(Attach(source, "a.gif", "image/gif"), std::string("GIF\0bytes", 9));
        source.Recipients().AddAddress("to@x", "To");
        source.CC().AddAddress("cc@x", "");
        source.BCC().AddAddress("bcc@x", "");
        copy.Assign(source);
        // Changing the source after Assign tells a deep copy from a shared buffer: the copy must
        // still hold the nine original bytes.
        SetBytes(source.Attachments()[0], "changed");
    }
    EXPECT_EQ(copy.Sender().Address(), "me@x");
    EXPECT_EQ(copy.Subject(), "subject");
    EXPECT_EQ(copy.CharSet(), csISO8859);
    EXPECT_EQ(copy.Priority(), ptLow);
    EXPECT_TRUE(copy.ReturnReceipt());
    EXPECT_EQ(copy.Tag, 42);
    EXPECT_EQ(copy.Headers(), ms::StringList{"X-A: 1"});
    EXPECT_EQ(copy.Body(), (ms::StringList{"line 1", ""}));
    ASSERT_EQ(copy.Attachments().GetCount(), 1);
    EXPECT_EQ(Bytes(copy.Attachments()[0]), std::string("GIF\0bytes", 9));
    EXPECT_EQ(copy.Recipients()[0].Name(), "To");
    EXPECT_EQ(copy.CC()[0].Address(), "cc@x");
    EXPECT_EQ(copy.BCC()[0].Address(), "bcc@x");
    // The type is computed from the copied parts: a body and one attachment make multipart/mixed.
    EXPECT_EQ(copy.ContentType(), "multipart/mixed");

    TmsAttList list;
    SetBytes(list.Add(std::make_unique<TmsAttItem>()), "own");
    // SetAttachments copies the items as well, so the later change to the caller's list must not
    // reach the message.
    copy.SetAttachments(list);
    SetBytes(list[0], "other");
    EXPECT_EQ(Bytes(copy.Attachments()[0]), "own");
}

// Over-long addresses and names are cut to 255 bytes, whereas a bad index throws. Valid indexes
// run from 0 to the count minus one, so 1 fails on a list of one and 0 fails on an empty list.
TEST_F(Model, ListsCutAndCheckIndexes)
{
    TmsAddressList list;
    list.AddAddress(std::string(300, 'a'), std::string(300, 'n'));
    EXPECT_EQ(list[0].Address(), std::string(255, 'a'));
    EXPECT_EQ(list[0].Name(), std::string(255, 'n'));
    EXPECT_THROW(list.GetItem(1), EListError);
    EXPECT_THROW(list.GetItem(-1), EListError);
    TmsAttList atts;
    EXPECT_THROW(atts.GetItem(0), EListError);
}

TEST_F(Model, AddFileAndSaveAttachment)
{
    // Eight bytes: four letters, CR, LF, NUL and 0xFF. They would change if loading or saving
    // converted line ends, stopped at NUL or assumed ASCII, and the quoted-printable encoding
    // chosen for .txt must not touch the stored data.
    const std::string bytes("line\r\n\0\xff", 8);
    const std::string path = Write("report.txt", bytes);
    TmsMessage m;
    TmsAttItem &item = m.Attachments().AddFile(path);
    EXPECT_EQ(item.FileName(), path);
    EXPECT_EQ(item.ContentType(), "Text/Plain");
    EXPECT_EQ(item.Encoding(), aeQuotedPrintable);
    EXPECT_EQ(Bytes(item), bytes);

    EXPECT_THROW(m.Attachments().AddFile((dir_ / "missing.txt").string()), EStreamError);
    EXPECT_THROW(m.Attachments().AddFile(dir_.string()), EStreamError);
    // Neither failed AddFile, for a missing file or for a folder, may leave a half-built item in
    // the list.
    EXPECT_EQ(m.Attachments().GetCount(), 1);

    fs::create_directory(dir_ / "out");
    // The item's name is still the full source path; the file is saved under its last component,
    // "report.txt".
    m.SaveAttachment(0, (dir_ / "out").string());
    EXPECT_EQ(Read(dir_ / "out" / "report.txt"), bytes);
}

// Attachment names come from the message, so SaveAttachment must reduce them to a plain name
// within the given folder.
TEST_F(Model, SaveAttachmentStaysInsideTheFolder)
{
    const fs::path out = dir_ / "in" / "deep";
    fs::create_directories(out);
    struct Case {
        const char *fileName;
        const char *saved;
    };
    // Whatever follows the last slash, backslash or drive colon is used. If that is empty, "..", a
    // Windows device name (with or without an extension) or holds a control character, the name
    // becomes "att." plus the item's index in the list.
    const Case cases[] = {
        {"C:\\Windows\\evil.dll", "evil.dll"},
        {"../../escape.txt", "escape.txt"},
        {"..\\..\\escape2.txt", "escape2.txt"},
        {"D:drive.txt", "drive.txt"},
        {"..", "att.8"},
        {"sub/", "att.9"},
        {"NUL", "att.10"},
        {"Con.txt", "att.11"},
        {"tab\there", "att.12"},
    };
    TmsMessage m;
    // Four blank items come first, so the case at position i gets index 4 + i. The fifth case,
    // "..", is therefore item 8 and is saved as att.8.
    for (int i = 0; i < 4; ++i)
        m.Attachments().Add(std::make_unique<TmsAttItem>());
    for (const auto &c : cases) {
        TmsAttItem &item = m.Attachments().Add(std::make_unique<TmsAttItem>());
        item.SetFileName(c.fileName);
        SetBytes(item, c.fileName);
        // The folder is passed with a trailing slash here and without one in
        // AddFileAndSaveAttachment; both forms must work.
        m.SaveAttachment(m.Attachments().GetCount() - 1, out.string() + "/");
        EXPECT_EQ(Read(out / c.saved), c.fileName) << c.fileName;
    }
    // Nothing was written anywhere but the folder itself.
    std::size_t files = 0;
    // The walk starts two levels above the output folder, so "../../escape.txt" would be found if
    // it got out, as dir_/escape.txt.
    for (const auto &e : fs::recursive_directory_iterator(dir_))
        if (e.is_regular_file()) {
            ++files;
            EXPECT_EQ(e.path().parent_path(), out) << e.path();
        }
    // Equal counts also show that no two cases were written to the same file.
    EXPECT_EQ(files, std::size(cases));

    // An existing symbolic link is not followed.
    const std::string target = Write("target.txt", "keep");
    // The link sits inside the output folder but points outside it, so a plain open for writing
    // would overwrite target.txt. The save must fail and leave "keep" in place.
    fs::create_symlink(target, out / "link.txt");
    m.Attachments()[0].SetFileName("link.txt");
    SetBytes(m.Attachments()[0], "overwritten");
    EXPECT_THROW(m.SaveAttachment(0, out.string()), EStreamError);
    EXPECT_EQ(Read(target), "keep");

    // A missing folder is an error and is not created. A bad index raises EListError instead of
    // the stream error.
    EXPECT_THROW(m.SaveAttachment(0, (dir_ / "no such dir").string()), EStreamError);
    EXPECT_THROW(m.SaveAttachment(99, out.string()), EListError);
}

// SetFileName does not read the file; Loaded does, going through the items in order and taking
// each one's data from its FileName.
TEST_F(Model, LoadedReloadsAttachmentData)
{
    const std::string a = Write("a.gif", "AAA");
    const std::string b = Write("b.txt", "BBB");
    TmsMessage m;
    m.Attachments().Add(std::make_unique<TmsAttItem>()).SetFileName(a);
    m.Attachments().Add(std::make_unique<TmsAttItem>()).SetFileName(b);
    m.Loaded();
    EXPECT_EQ(Bytes(m.Attachments()[0]), "AAA");
    EXPECT_EQ(Bytes(m.Attachments()[1]), "BBB");

    fs::remove(b);
    // Item 0 is emptied so that finding "AAA" afterwards proves it was read again before the
    // missing second file raised the error.
    SetBytes(m.Attachments()[0], "");
    EXPECT_THROW(m.Loaded(), EStreamError);
    EXPECT_EQ(Bytes(m.Attachments()[0]), "AAA"); // earlier items keep their data
}

// Each line gets CR LF, the last one included, and an empty string yields a bare CR LF. Saving an
// empty list over the same path replaces the old content, so the file ends up empty.
TEST_F(Model, SaveStringsToFileWritesCrLf)
{
    const std::string path = (dir_ / "log.txt").string();
    SaveStringsToFile({"one", "", "three"}, path);
    EXPECT_EQ(Read(path), "one\r\n\r\nthree\r\n");
    SaveStringsToFile({}, path);
    EXPECT_EQ(Read(path), "");
    EXPECT_THROW(SaveStringsToFile({"x"}, (dir_ / "none" / "log.txt").string()), EStreamError);
}

TEST_F(Model, AddressEditWithoutEditorDoesNothing)
{
    TmsMailAddress a("a@x", "A");
    EXPECT_FALSE(a.Edit());
    EXPECT_EQ(a.Address(), "a@x");
}

TEST_F(Model, FreeNotificationClearsAReference)
{
    // Both variables are declared outside the block because the callbacks run while m is being
    // destroyed, at its closing brace.
    TmsMessage *referenced = nullptr;
    int calls = 0;
    {
        TmsMessage m;
        referenced = &m;
        m.FreeNotification([&](TmsCustomMessage &freed) {
            EXPECT_EQ(&freed, referenced);
            referenced = nullptr;
            ++calls;
        });
        const int removed = m.FreeNotification([&](TmsCustomMessage &) { ++calls; });
        // Removing the second callback by its key leaves one registered, hence one call in total.
        m.RemoveFreeNotification(removed);
        m.RemoveFreeNotification(12345); // unknown keys are ignored
    }
    EXPECT_EQ(referenced, nullptr);
    EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
TEST_F(Model, StoredFormRoundTrip)
{
    const std::string file = Write("pic.gif", "GIF89a");
    TmsMessage m;
    m.Sender().SetName("Me");
    m.Sender().SetAddress("me@x");
    m.SetSubject("Subject");
    m.SetEncoding(meUU);
    m.SetCharSet(csISO8859);
    m.SetPriority(ptHigh);
    m.SetReturnReceipt(true);
    m.Headers() = {"X-A: 1", " folded"};
    m.Body() = {"body", ""};
    TmsAttItem &item = m.Attachments().AddFile(file);
    // This must follow AddFile, which has already set image/gif from the extension. The custom
    // type and raw encoding then differ from what the name would give, so reading back has to
    // restore the stored values after the name.
    item.SetContentType("image/x-custom");
    item.SetEncoding(aeRaw);
    m.Recipients().AddAddress("to@x", "To");
    // An entry with empty address and name must keep its place in the list, although Validate
    // would not count it.
    m.Recipients().AddAddress("", "");
    m.CC().AddAddress("cc@x", "CC");
    m.BCC().AddAddress("bcc@x", "");

    TStoreWriter w;
    WriteMessage(m, w);
    TmsMessage back;
    // This entry is there to be replaced: if reading appended to the list, the count below would
    // be 3 instead of 2.
    back.Recipients().AddAddress("old@x", "replaced");
    TStoreReader r(w.Data());
    ReadMessage(back, r);
    EXPECT_TRUE(r.AtEnd());

    EXPECT_EQ(back.Sender().Name(), "Me");
    EXPECT_EQ(back.Sender().Address(), "me@x");
    EXPECT_EQ(back.Subject(), "Subject");
    EXPECT_EQ(back.Encoding(), meUU);
    EXPECT_EQ(back.CharSet(), csISO8859);
    EXPECT_EQ(back.Priority(), ptHigh);
    EXPECT_TRUE(back.ReturnReceipt());
    EXPECT_EQ(back.Headers(), m.Headers());
    EXPECT_EQ(back.Body(), m.Body());
    ASSERT_EQ(back.Attachments().GetCount(), 1);
    EXPECT_EQ(back.Attachments()[0].FileName(), file);
    EXPECT_EQ(back.Attachments()[0].ContentType(), "image/x-custom"); // stored type wins
    EXPECT_EQ(back.Attachments()[0].Encoding(), aeRaw);
    EXPECT_EQ(Bytes(back.Attachments()[0]), "GIF89a"); // reloaded from the file
    ASSERT_EQ(back.Recipients().GetCount(), 2);        // "Items" replaced the old entry
    EXPECT_EQ(back.Recipients()[0].Name(), "To");
    EXPECT_EQ(back.Recipients()[1].Address(), "");
    EXPECT_EQ(back.CC()[0].Name(), "CC");
    EXPECT_EQ(back.BCC()[0].Address(), "bcc@x");
}

TEST_F(Model, StoredFormOfANewMessage)
{
    // Only ContentType and ReturnReceipt are stored; empty lists write no
    // "Items".
    TmsMessage m;
    TStoreWriter w;
    WriteMessage(m, w);
    TStoreReader r(w.Data());
    ms::StringList names;
    // The stored form is a run of name and value pairs with an end mark. Each value has to be
    // skipped before the next name can be read.
    while (!r.EndOfList()) {
        names.push_back(r.ReadPropName());
        r.SkipValue();
    }
    EXPECT_EQ(names, (ms::StringList{"ContentType", "ReturnReceipt"}));

    TStoreWriter items;
    WriteAddressItems(TmsAddressList(), items);
    TmsAddressList list;
    // The entry already in the list makes the check meaningful: reading an empty "Items" must
    // clear the list, not leave it as it was.
    list.AddAddress("x@x", "");
    TStoreReader ir(items.Data());
    ReadAddressItems(list, ir);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(Model, StoredFormDamagedDataIsAnError)
{
    TmsMessage m;
    // One recipient puts a nested list into the data, so some of the cuts below fall inside it.
    m.Recipients().AddAddress("to@x", "To");
    TStoreWriter w;
    WriteMessage(m, w);
    const std::string data = w.Data();
    // Each shorter prefix is tried, from no bytes up to one byte short of the whole. All must
    // raise EReadError, including a cut that loses just the final end mark.
    for (std::size_t cut = 0; cut < data.size(); ++cut) {
        // A fresh message for each cut keeps whatever a failed read left behind out of the next
        // round.
        TmsMessage back;
        TStoreReader r(std::string_view(data).substr(0, cut));
        EXPECT_THROW(ReadMessage(back, r), EReadError) << cut;
    }
}
