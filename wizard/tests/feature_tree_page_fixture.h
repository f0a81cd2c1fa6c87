// The feature-tree page's tests share one distribution: the merged wixl package with four features of its one
// part (Suite, expanded, with Documentation under it; Extras; the hidden Secret), Suite and Documentation with
// directories of their own, loaded and levelled, the page's factory in the table.
#pragma once

#include "wizard/tests/choice_pages_fixture.h"

#include "engine/FeatureTree.h"
#include "engine/Part.h"
#include "platform/ui/popup_menu.h"
#include "wizard/BrowseForFolderDlg.h"
#include "wizard/FeatureTreePage.h"
#include "wizard/SizeFormatter.h"

#include <fstream>
#include <iterator>

namespace tree_page_tests {

// Loads a small merged package into a distribution, builds its feature tree and opens the page on
// it, so that a test can drive the page by keys and clicks and then read the engine's state back.
// LoadTree has to succeed before ShowTree, F or Target is used, because they work on the
// distribution it fills. Message boxes are answered from a queue and their texts collected, and
// TearDown takes the process-wide hooks out again. This code ties the features to their product in
// the tables and must equal the wide literal in LoadTree.
inline const char* kTreePageProductCode = "{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}";

// With lockDocs, Documentation may not be absent (Feature attribute 16).
inline std::vector<std::pair<std::string, std::string>> TreePageTables(bool lockDocs)
{
    // A std::string is needed because the rows below join it to literals with +, which two plain
    // character pointers do not allow.
    const std::string product = kTreePageProductCode;
    return {
        {"Directory",
         "Directory\tDirectory_Parent\tDefaultDir\ns72\tS72\tl255\nDirectory\tDirectory\n"
         "TARGETDIR\t\tSourceDir\nProgramFilesFolder\tTARGETDIR\t.\nINSTALLDIR\tProgramFilesFolder\tFixture\n"
         "DOCSDIR\tINSTALLDIR\tDocs\n"},
        {"Feature",
         "Feature\tFeature_Parent\tTitle\tDescription\tDisplay\tLevel\tDirectory_\tAttributes\n"
         "s38\tS38\tL64\tL255\tI2\ti2\tS72\ti2\nFeature\tFeature\n"
         "Main\t\tSuite\tThe programs of the suite.\t3\t1\tINSTALLDIR\t0\n"
         "Docs\tMain\tDocumentation\tManuals and samples.\t4\t1\tDOCSDIR\t" + std::string(lockDocs ? "16" : "0") + "\n"
         "Extras\t\tExtras\tTools for experts.\t6\t1\t\t0\n"
         "Secret\t\tSecret\tA feature nobody sees.\t0\t1\t\t0\n"},
        {"QVFeatureProduct",
         "Feature_\tProductCode\ns38\ts38\nQVFeatureProduct\tFeature_\n"
         "Main\t" + product + "\nDocs\t" + product + "\nExtras\t" + product + "\nSecret\t" + product + "\n"},
    };
}

class TreePageFixture : public choice_pages::ChoicePages {
protected:
    void TearDown() override
    {
        // The hooks go before the base class tears down: the message box handler holds this
        // fixture's address, and hooks set by tests hold references to their locals.
        ui::SetPopupShownHook(nullptr);
        win32::SetMessageBoxHandler(nullptr);
        CBrowseForFolderDlg::SetRunner(nullptr);
        ChoicePages::TearDown();
    }
    void LoadTree(const std::wstring& arguments = L"/log C:\\setup.log", bool lockDocs = false,
                  const std::vector<std::pair<std::string, std::string>>& moreTables = {})
    {
        std::vector<std::pair<std::string, std::string>> tables = TreePageTables(lockDocs);
        tables.insert(tables.end(), moreTables.begin(), moreTables.end());
        LoadPages(choice_pages::kThreeTypes, arguments, tables);
        // A fatal failure inside LoadPages leaves just that function, so it has to be asked for
        // here. Callers of LoadTree check HasFatalFailure for the same reason.
        if (HasFatalFailure()) return;
        // The merged package's own product is the one part the features belong to.
        if (distribution_->GetPartCount() == 0) {
            auto* part = new CPart();
            // Both codes also stand in the installed-product test, which stores a product under
            // them before loading; change them together.
            part->productCode = L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1001}";
            part->upgradeCode = L"{6F1C7C7E-1B7A-4E2B-9C1E-0C2B9D3A1002}";
            distribution_->AdoptPart(part);
        }
        try {
            distribution_->FeatureTreePopulate();
            distribution_->SetInstallLevel(1, false, false);
            // GetNext(nullptr) gives the first feature and a null result ends the walk. It runs
            // after the install level is set.
            for (CFeature* f = distribution_->GetFeatureTree()->GetNext(nullptr); f;
                 f = distribution_->GetFeatureTree()->GetNext(f))
                f->UpdateValidStates();
        } catch (const std::exception& error) {
            FAIL() << distribution_tests::Described(error);
        }
        ASSERT_NE(distribution_->GetFeatureTree(), nullptr);
    }
    // Message boxes answered in turn, each recorded by its text.
    void AnswerBoxes(std::vector<int> answers)
    {
        // Replaces what is left of earlier answers but keeps boxes_, so a test that counts the
        // boxes of a second step clears boxes_ itself.
        boxAnswers_ = std::move(answers);
        win32::SetMessageBoxHandler([this](const win32::MessageBoxRequest& request) {
            boxes_.push_back(request.text);
            // With the answers used up a box gets IDOK and is still recorded. AnswerBoxes({}) thus
            // serves to prove that no box came up.
            if (boxAnswers_.empty()) return IDOK;
            const int answer = boxAnswers_.front();
            boxAnswers_.erase(boxAnswers_.begin());
            return answer;
        });
    }
    COrlaInstallerDlg* ShowTree() { return ShowPage<COrlaInstallerDlg>(7); }
    // The page in a run that generates C:\answers.ini (an empty UTF-16 file to begin with); null on a failure.
    COrlaInstallerDlg* ShowGenerating()
    {
        LoadTree(L"/generatespecfile C:\\answers.ini");
        if (HasFatalFailure()) return nullptr;
        WriteHostFile(L"C:\\answers.ini", std::string("\xFF\xFE", 2));
        // Set by hand beside the command-line argument; both must name the file written above.
        answers_.outputPath = L"C:\\answers.ini";
        return ShowTree();
    }
    CFeature* F(const wchar_t* key) { return distribution_->GetFeatureTree()->FindFeature(key); }
    static std::wstring Text(COrlaInstallerDlg& page, int id) { return page.GetDlgItem(id)->GetWindowText(); }
    static std::wstring SelectedKey(COrlaInstallerDlg& page)
    {
        // The dash stands for no selection, as after the page has been left by Back.
        auto* item = static_cast<CFeatureTreeCtrlItem*>(page.Tree().GetSelectedItem());
        return item ? item->GetFeature()->name : L"-";
    }
    static void Key(COrlaInstallerDlg& page, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        // QTest hands the key to the widget it is given, wherever the focus is. Moving the focus
        // first takes it off the directory box, as it would be for a user.
        page.Tree().Widget()->setFocus();
        QTest::keyClick(page.Tree().Widget(), key, modifiers);
    }
    static void Type(CPathEdit& box, const char* text)
    {
        box.Widget()->setFocus();
        // Ctrl+A selects the old text so that the typed text replaces it instead of being added to
        // it.
        QTest::keyClick(box.Widget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box.Widget(), text);
    }
    std::wstring Target(const wchar_t* directory)
    {
        std::wstring path;
        distribution_->GetTargetPath(directory, path);
        return path;
    }
    std::vector<std::wstring> ExtraButtonTexts()
    {
        std::vector<std::wstring> texts;
        // These are the six ids the frame can give out; a seventh button is refused. Ids not in
        // use are skipped.
        for (int id = 5000; id <= 5005; ++id)
            if (ui::Window* button = Frame().GetDlgItem(id)) texts.push_back(button->GetWindowText());
        return texts;
    }

    void ClickExtra(UINT id)
    {
        // The button must exist, since the result of GetDlgItem is used unchecked.
        QWidget* button = Frame().GetDlgItem(static_cast<int>(id))->Widget();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    // The size units the program sets up at start-up, which the disk-usage dialog shows.
    static void FillSizeUnits()
    {
        CSizeFormatter& formatter = GetSizeFormatter();
        const wchar_t* units[] = {L"Bytes", L"KB", L"MB", L"GB"};
        for (int i = 0; i < 4; ++i) formatter.SetAtGrow(i, units[i]);
        formatter.SetSignificantDigits(3);
    }
    static void SetFreeBytes(int64_t bytes)
    {
        // Starts from the current settings and changes one field, so the others are saved as they
        // were read.
        auto settings = win32::MachineSettings::Current();
        settings.drives[L'C'].freeBytesOverride = bytes;
        settings.Save();
    }
    std::string HostFileBytes(const wchar_t* path)
    {
        // A file that cannot be opened reads as an empty string, the same as an empty file.
        std::ifstream in(Host(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void WriteHostFile(const wchar_t* path, const std::string& bytes)
    {
        std::ofstream out(Host(path), std::ios::binary);
        out << bytes;
    }
    // The text as a UTF-16LE file with its byte-order mark.
    static std::string Utf16Bom(const std::wstring& text)
    {
        std::string bytes("\xFF\xFE", 2);
        // The low byte goes first: U+20AC becomes AC 20. The text must stay within U+FFFF, as
        // sixteen bits of a character are written.
        for (wchar_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
        }
        return bytes;
    }

    PageFactoryRegistration<COrlaInstallerDlg::kPage, COrlaInstallerDlg> treePage_;
    std::vector<int> boxAnswers_;
    std::vector<std::wstring> boxes_;
};

}  // namespace tree_page_tests
