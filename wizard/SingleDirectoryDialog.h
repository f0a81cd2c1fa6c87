// Page 5, the destination directories: one framed row per configured directory property, with a path box and a
// Browse button; Next checks each typed path and makes it the directory's target path in the session.
#pragma once

#include "config/PageSettings.h"
#include "wizard/NestedInstallerDialog.h"
#include "wizard/PathEdit.h"

#include <memory>
#include <vector>

// The rows share the height between the configured texts' bottom and the page's bottom evenly; a row's controls
// hang 24 pixels above its share's line.
int DirectoryRowSpacing(int textBottom, int pageBottom, size_t rows);
int FirstDirectoryRowTop(int textBottom, int pageBottom, size_t rows);
// Moves rows that would leave the page (texts reaching too far down) back onto it.
void KeepDirectoryRowsOnPage(int pageBottom, size_t rows, int& top, int& spacing);

class DirectoryRow {
public:
    std::wstring property;
    std::unique_ptr<ui::Window> groupBox;
    CPathEdit pathBox;
    std::unique_ptr<ui::Window> pathControl;
    std::unique_ptr<ui::Window> browseButton;
    // The session does not know the directory: the row stays empty and is never applied.
    bool unknown = false;
};

class CSingleDirectoryDialog : public CNestedInstallerDialog {
    UI_DECLARE_MESSAGE_MAP()

public:
    static constexpr int kPage = 5;
    static constexpr UINT kTemplate = 136;
    static constexpr UINT kFirstBrowse = 5000;
    static constexpr UINT kLastBrowse = 5005;

    CSingleDirectoryDialog(eDialogState state, CTopDialog* frame) : CNestedInstallerDialog(kTemplate, state, frame) {}
    ~CSingleDirectoryDialog() override;

    UINT GetTitleId() override { return 110; }
    UINT GetSubtitleId() override { return 111; }
    bool OnNext() override;
    void SetupSpecFileHelp() override;

    const std::vector<std::unique_ptr<DirectoryRow>>& Rows() const { return rows_; }

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    std::unique_ptr<DirectoryRow> CreateRow(const std::wstring& property, const std::wstring& value,
                                            const std::wstring& label, int top);
    void OnBrowse(UINT id);
    void RefreshRows();
    // The directory's target path; false, with a log line, when the session does not know it.
    bool ReadTargetPath(DirectoryRow& row, std::wstring& path);

    std::vector<std::unique_ptr<DirectoryRow>> rows_;
};
