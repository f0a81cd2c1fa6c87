/*
 * Exercises reading and changing a document through XmlFileItem: typed values and attributes,
 * lookups by name or attribute, and the reports when these fail. A test usually fills the shared
 * file_ with LoadText, works on items reached from its root, and then compares either the values
 * read or the text that Saved returns after writing the document out. Failures are compared as
 * whole reports, so the wording and order of their lines matter as well as the code.
 */
#include "xml_test_support.h"

#include "toolbox/XmlFile.h"

using KovoToolbox::XmlFile;
using KovoToolbox::XmlFileItem;
using kovo_toolbox_testing::ChannelTest;
using kovo_toolbox_testing::Report;
using kovo_toolbox_testing::ReportLines;
using kovo_toolbox_testing::ReportOf;

namespace {

const std::wstring kItemRuntimeError = L"Runtime library error. (Error code -13)";
const std::wstring kItemBadInput = L"Input data from a source data file has errors. (Error code -33)";
const std::wstring kItemInternalError = L"Internal error. (Error code -40)";

class XmlItems : public ChannelTest {
protected:
    // Loads the document text into file_; the root is its document element.
    void LoadText(const std::string& text)
    {
        kovo_toolbox_testing::WriteBytes(folder_ / "doc.xml", text);
        file_.Load(win32::FromHostPath(folder_ / "doc.xml").c_str());
    }

    // Writes the document out and returns what follows the XML declaration, so the tests need not
    // repeat that line.
    std::wstring Saved()
    {
        file_.Save(win32::FromHostPath(folder_ / "out.xml").c_str());
        const std::string bytes = FileBytes(folder_ / "out.xml");
        // The first two bytes are the byte order mark and not text.
        std::wstring text = win32::FromUtf16LeBytes(bytes.data() + 2, bytes.size() - 2);
        // The declaration ends with "?>" and a CR LF, four characters in all, so adding 4 lands on
        // the first character after it.
        return text.substr(text.find(L"?>\r\n") + 4);
    }

    std::wstring NameOf(const XmlFileItem& item)
    {
        std::wstring name;
        item.GetName(name);
        return name;
    }

    // One file serves the whole test, so Saved writes what LoadText read together with the changes
    // made since.
    XmlFile file_;
};

// The three detail lines of a failed number read: where it happened, the runtime's error number
// and the runtime's text for that number.
std::vector<std::wstring> SwscanfFailure(const wchar_t* context, int error, const wchar_t* text)
{
    return {context, L"C Runtime function swscanf returned an error. Error code: " + std::to_wstring(error), text};
}

TEST_F(XmlItems, TextReadsTrimAndNumbersReadLikeTheRuntime)
{
    // The values probe the edges of swscanf-like reading: " 42x" gives 42 because leading blanks
    // are skipped and reading stops at the x, -1 wraps round to 4294967295 in 32 bits, and
    // 18446744073709551615 is the largest 64-bit value.
    LoadText("<r><v>  \t padded \r\n</v><n> 42x</n><neg>-1</neg><big>18446744073709551615</big><empty>  </empty>"
             "<over>4294967296</over><word>x</word></r>");
    XmlFileItem item;
    std::wstring text;
    file_.root.GetItemValue(L"v", text);
    EXPECT_EQ(text, L"padded");
    DWORD number = 0;
    file_.root.GetItemValue(L"n", number);
    EXPECT_EQ(number, 42u);
    file_.root.GetItemValue(L"neg", number);
    EXPECT_EQ(number, 4294967295u);
    ULONGLONG big = 0;
    file_.root.GetItemValue(L"big", big);
    EXPECT_EQ(big, 18446744073709551615ull);
    // An element holding only blanks counts as empty once trimmed, so the default is used.
    file_.root.GetItemValue(L"empty", number, 7);
    EXPECT_EQ(number, 7u);

    const wchar_t* const getValue = L"KovoToolbox::XmlFileItem::GetValue failed.";
    struct Case {
        const char* what;
        std::function<void()> read;
        std::vector<std::wstring> details;
    };
    // A default stands in for empty text but not for text without digits, so "word" fails even
    // with 7 offered. 4294967296 is one more than 32 bits can hold and is refused as out of range,
    // not cut down to 0.
    const std::vector<Case> failures = {
        {"no digits, with default", [&] { file_.root.GetItemValue(L"word", number, 7); },
         SwscanfFailure(getValue, 22, L"Invalid argument")},
        {"empty without default", [&] { file_.root.GetItemValue(L"empty", number); },
         SwscanfFailure(getValue, 22, L"Invalid argument")},
        {"beyond 32 bits", [&] { file_.root.GetItemValue(L"over", number); },
         SwscanfFailure(getValue, 34, L"Numerical result out of range")},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        // Set again for each case, so that the 5 found afterwards shows that a failed read leaves
        // the caller's variable alone.
        number = 5;
        const Report report = ReportOf(c.read);
        EXPECT_EQ(report.code, KovoToolbox::ErrorRuntimeLibrary);
        EXPECT_EQ(report.lines, ReportLines(kItemRuntimeError, {}, c.details));
        EXPECT_EQ(number, 5u);
    }
}

TEST_F(XmlItems, BooleansOfTextAreTrimmedAndOfAttributesAreNot)
{
    // Both b and flag hold "true" with a blank in front. Only the element's text is trimmed before
    // it is compared, so the first reads as true and the second is an error. Upper and lower case
    // make no difference in either.
    LoadText("<r><b> True </b><one>1</one><no>FALSE</no><yes>yes</yes><a flag=\" true\" on=\"TRUE\" off=\"0\"/></r>");
    bool value = false;
    file_.root.GetItemValue(L"b", value);
    EXPECT_TRUE(value);
    file_.root.GetItemValue(L"one", value);
    EXPECT_TRUE(value);
    // value is still true from the reads before, so finding false shows that this read wrote it.
    file_.root.GetItemValue(L"no", value);
    EXPECT_FALSE(value);

    Report report = ReportOf([&] { file_.root.GetItemValue(L"yes", value); });
    EXPECT_EQ(report.code, KovoToolbox::ErrorBadInputData);
    EXPECT_EQ(report.lines, ReportLines(kItemBadInput, {},
                                        {L"KovoToolbox::XmlFileItem::GetValue failed.",
                                         L"          The string 'yes' is not a boolean value."}));

    XmlFileItem a;
    file_.root.GetItem(L"a", a);
    EXPECT_TRUE(a.HasAttribute(L"on", value));
    EXPECT_TRUE(value);
    a.GetAttribute(L"off", value);
    EXPECT_FALSE(value);
    // A missing attribute is an ordinary answer of false here, whereas one that is present but
    // unreadable raises an error, as the next call shows.
    EXPECT_FALSE(a.HasAttribute(L"absent", value));
    report = ReportOf([&] { a.HasAttribute(L"flag", value); });
    EXPECT_EQ(report.code, KovoToolbox::ErrorBadInputData);
    EXPECT_EQ(report.lines, ReportLines(kItemBadInput, {},
                                        {L"KovoToolbox::XmlFileItem::HasAttribute failed. AttributeName='flag'",
                                         L"         The string ' true' is not a boolean value."}));
}

TEST_F(XmlItems, MissingAttributesItemsAndElementsAreInternalErrors)
{
    LoadText("<r><e k=\"v\"/><d/><d/></r>");
    XmlFileItem e;
    file_.root.GetItem(L"e", e);
    std::wstring text;
    XmlFileItem found;
    // Never given an element, so a read of its name and a lookup below it both have to fail.
    XmlFileItem detached;
    // Gets an element but no file in its case below, which separates that error from the one for a
    // missing element.
    XmlFileItem fileless;
    struct Case {
        const char* what;
        std::function<void()> action;
        std::vector<std::wstring> details;
    };
    // FindItem and GetItem share the count check in GetItems and differ in the least number they
    // accept: 0 to 1 for the first, exactly 1 for the second. Two d elements therefore fail even
    // FindItem, and a missing x fails GetItem.
    const std::vector<Case> cases = {
        {"attribute", [&] { e.GetAttribute(L"other", text); },
         {L"KovoToolbox::XmlFileItem::GetAttribute failed because the attribute could not be found. Element='r.e' "
          L"Attribute='other'"}},
        {"item with attribute", [&] { file_.root.GetItem(L"e", L"k", L"w", found); },
         {L"KovoToolbox::XmlFileItem::GetItem failed because the item/attribute combo could not be found. "
          L"Element='r' ItemName='e' Attribute='k' AttributeVal='w'"}},
        {"two where one is allowed", [&] { file_.root.FindItem(L"d", found); },
         {L"KovoToolbox::XmlFileItem::GetItems failed because wrong number of items found. Element='r' ItemName='d'",
          L"          NumItems=2 MinSize=0 MaxSize=1"}},
        {"none where one is needed", [&] { file_.root.GetItem(L"x", found); },
         {L"KovoToolbox::XmlFileItem::GetItems failed because wrong number of items found. Element='r' ItemName='x'",
          L"          NumItems=0 MinSize=1 MaxSize=1"}},
        {"item without element", [&] { detached.GetName(text); },
         {L"KovoToolbox::XmlFileItem::GetName failed because item does not have an XML element. Item=''"}},
        {"lookup without element", [&] { detached.FindItem(L"d", found); },
         {L"KovoToolbox::XmlFileItem::GetItems failed because item does not have an XML element. Item=''"}},
        {"item without file", [&] {
             // SetElement passes on the element alone, so GetRawValue gets past the element and
             // fails when it asks for the file.
             fileless.SetElement(e.GetElement());
             fileless.GetRawValue();
         }, {L"KovoToolbox::XmlFileItem::GetFile failed because item does not have a file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Report report = ReportOf(c.action);
        EXPECT_EQ(report.code, KovoToolbox::ErrorInternal);
        EXPECT_EQ(report.lines, ReportLines(kItemInternalError, {}, c.details));
    }
    // Finding nothing is within the range of 0 to 1, so this returns false and raises nothing.
    EXPECT_FALSE(file_.root.FindItem(L"none", found));
}

TEST_F(XmlItems, RunsOfSameNamedChildrenAreReadInDocumentOrder)
{
    LoadText("<r><a i=\"1\"/><b/><a i=\"2\"/><a i=\"3\"/><c/></r>");
    std::vector<XmlFileItem> items;
    // Joins the i attributes of the items found, or the name of an item without one, so a result
    // reads "23" for the second and third a, and "b" for the b element.
    auto attributes = [&] {
        std::wstring joined;
        for (const XmlFileItem& item : items) {
            std::wstring i;
            joined += item.HasAttribute(L"i", i) ? i : NameOf(item);
        }
        return joined;
    };
    // A lookup returns one unbroken run of same-named children, and which run depends on the
    // lookups before it. The first a is cut off from the others by b, so it comes alone; after b
    // has been read, the same call gives the two that follow. The maximum of -1 sets no upper
    // limit, and the minimum of 0 lets a lookup come back empty.
    EXPECT_EQ(file_.root.GetItems(L"a", items, 0, -1), 1);
    EXPECT_EQ(attributes(), L"1");
    EXPECT_EQ(file_.root.GetItems(L"b", items, 0, -1), 1);
    EXPECT_EQ(attributes(), L"b");
    EXPECT_EQ(file_.root.GetItems(L"a", items, 0, -1), 2);
    EXPECT_EQ(attributes(), L"23");
    EXPECT_EQ(file_.root.GetItems(L"a", items, 0, -1), 2);  // the same run again
    EXPECT_EQ(attributes(), L"23");
    EXPECT_EQ(file_.root.GetItems(L"c", items, 0, -1), 1);
    EXPECT_EQ(file_.root.GetItems(L"A", items, 0, -1), 0);  // names compare with case
}

TEST_F(XmlItems, WritesKeepOtherChildrenAndReplaceByAttributeIgnoringCase)
{
    LoadText("<r><v>3<child/></v></r>");
    XmlFileItem v;
    file_.root.GetItem(L"v", v);
    // The old text "3" goes and the new text follows the child element that stays, which is why
    // the saved line reads <child/>5.
    v.SetValue(DWORD(5));
    // The cast makes the shift a 64-bit one; 2^40 is 1099511627776 and would not fit in 32 bits.
    v.SetAttribute(L"size", ULONGLONG(1) << 40);
    v.SetAttribute(L"on", true);

    XmlFileItem msi;
    file_.root.AddOrReplaceItem(L"MSI", L"name", L"A.msi", msi);
    msi.SetItemValue(L"returnCode", L"1");
    XmlFileItem again;
    // "a.msi" matches the "A.msi" already there, so the first MSI element is replaced along with
    // its returnCode of 1, and one MSI is left in the output.
    file_.root.AddOrReplaceItem(L"MSI", L"name", L"a.msi", again);
    again.SetItemValue(L"returnCode", L"2");
    again.SetItemValue(L"returnCode", L"3");  // updates the text child in place
    file_.root.SetItemValue(L"count", DWORD(7));
    file_.root.SetItemValue(L"done", false);
    // Despite the variable's name this is an element called last. It is handed to AddComment as
    // the place to insert before, so the note comes ahead of it in the output.
    XmlFileItem comment(file_.root, L"last", 0);
    file_.root.AddComment(L"note", &comment);

    EXPECT_EQ(Saved(), L"<r>\r\n\r\n"
                       L"  <v on=\"true\" size=\"1099511627776\">\r\n"
                       L"    <child/>5\r\n"
                       L"  </v>\r\n\r\n"
                       L"  <MSI name=\"a.msi\">\r\n"
                       L"    <returnCode>3</returnCode>\r\n"
                       L"  </MSI>\r\n\r\n"
                       L"  <count>7</count>\r\n\r\n"
                       L"  <done>false</done>\r\n\r\n"
                       L"  <!--note-->\r\n\r\n"
                       L"  <last/>\r\n\r\n"
                       L"</r>\r\n");
}

TEST_F(XmlItems, ChildConstructorFlagsReuseReplaceOrAppend)
{
    LoadText("<r><s>old</s></r>");
    XmlFileItem reused(file_.root, L"s", XmlFileItem::ReuseExisting);
    std::wstring text;
    reused.GetValue(text);
    EXPECT_EQ(text, L"old");
    XmlFileItem made(file_.root, L"t", XmlFileItem::ReuseExisting);  // none yet: appended
    // The new s starts without the old content, and the output shows only "new".
    XmlFileItem replacing(file_.root, L"s", XmlFileItem::ReplaceExisting);
    replacing.SetValue(L"new");
    XmlFileItem appended(file_.root, L"e", L"key", L"K", 0);
    XmlFileItem second(file_.root, L"e", L"key", L"k", 0);
    // Takes the place of the e whose key is K. In the output it still stands before the one with
    // k, so the replacement goes where the old element was and not to the end.
    XmlFileItem byKey(file_.root, L"e", L"key", L"K", XmlFileItem::ReplaceExisting);
    // Removing a name that no child has is allowed and changes nothing.
    file_.root.RemoveItem(L"absent");
    file_.root.RemoveItem(L"t");
    EXPECT_EQ(Saved(), L"<r>\r\n\r\n  <s>new</s>\r\n\r\n  <e key=\"K\"/>\r\n\r\n  <e key=\"k\"/>\r\n\r\n</r>\r\n");
}

TEST_F(XmlItems, ChangesThroughACopyOfAnItemDoNotLeaveStaleLookups)
{
    LoadText("<r><a/><b/></r>");
    XmlFileItem found;
    ASSERT_TRUE(file_.root.FindItem(L"a", found));  // the root's cache now knows a
    // A second item on the same element. What is removed through it must also vanish for the root,
    // whose earlier lookup already remembers a.
    XmlFileItem alias(file_.root);
    alias.RemoveItem(found);
    EXPECT_FALSE(file_.root.FindItem(L"a", found));
    XmlFileItem renamed;
    ASSERT_TRUE(file_.root.FindItem(L"b", renamed));
    // The child is renamed without going through the root, so the root has to notice that what it
    // remembers as b is now a.
    renamed.SetName(L"a");
    EXPECT_TRUE(file_.root.FindItem(L"a", found));
    EXPECT_FALSE(file_.root.FindItem(L"b", found));
    std::wstring fullName;
    found.GetFullName(fullName);
    EXPECT_EQ(fullName, L"r.a");
}

TEST_F(XmlItems, SavingALoadedFileAgainKeepsItsLayout)
{
    LoadText("<r>\n  <a k=\"1\">\n    <b>text </b>\n  </a>\n  <c> </c>\n</r>\n");
    const std::wstring first = Saved();
    EXPECT_EQ(first, L"<r>\r\n\r\n  <a k=\"1\">\r\n    <b>text </b>\r\n  </a>\r\n\r\n  <c> </c>\r\n\r\n</r>\r\n");
    // Two rounds show that the layout is stable: if the blanks added by a save were kept as text
    // on loading, each round would add more of them. The blanks in "text " and in c are content
    // and have to survive.
    for (int i = 0; i < 2; ++i) {
        file_.Load(win32::FromHostPath(folder_ / "out.xml").c_str());
        EXPECT_EQ(Saved(), first);
    }
}

}  // namespace
