// Appending formatted pieces at the end of a rich edit.
#include "wizard/RichTextWriter.h"

#include "app/OrlaInstallerApp.h"
#include "config/ConfigInfo.h"
#include "config/DistributionInfo.h"
#include "platform/ui/rtf_writer.h"
#include "toolbox/GeneralUtilities.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace {

UINT RichTextCodePage()
{
    // The language stays 0 while the application, its configuration or its distribution is absent.
    COrlaInstallerApp* app = GetOrlaApp();
    const LANGID language = app && app->GetConfig() && app->GetConfig()->GetDistributionInfo()
                                ? app->GetConfig()->GetDistributionInfo()->GetUILanguage()
                                : 0;
    return static_cast<UINT>(KovoToolbox::GetAnsiCodePageForLangId(language));
}

}  // namespace

DWORD RichTextStreamCallback(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done)
{
    auto* feed = reinterpret_cast<RichTextStreamCookie*>(cookie);
    // For 10000 bytes and requests of 4096, the calls hand out 4096, 4096, 1808 and then 0, which
    // ends the stream. A negative size counts as 0.
    const size_t count = std::min<size_t>(size > 0 ? static_cast<size_t>(size) : 0, feed->size - feed->position);
    if (count)
        std::memcpy(buffer, feed->bytes + feed->position, count);
    feed->position += count;
    *done = static_cast<LONG>(count);
    return 0;
}

void AppendFormattedText(ui::RichEditControl& control, const std::wstring& text, const FormatModifierList& list,
                         bool isRtf)
{
    CHARRANGE end{-1, -1};
    // SFF_SELECTION streams over the selection, so it is moved first; text the user had selected
    // would otherwise be replaced.
    control.HandleMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    std::string bytes;
    DWORD flags = SFF_SELECTION;
    if (isRtf) {
        bytes = ui::EncodeRtfSource(text, RichTextCodePage());
        flags |= SF_RTF;
    } else {
        // Set before the streaming, because plain text carries no format of its own.
        list.ApplyTo(control);
        const QString utf16 = QString::fromStdWString(text);
        // The size counts UTF-16 units of two bytes; a character outside the basic plane takes two
        // units, so four bytes.
        bytes.assign(reinterpret_cast<const char*>(utf16.utf16()), static_cast<size_t>(utf16.size()) * 2);
        flags |= SF_UNICODE | SF_TEXT;
    }
    // The cookie only points into bytes, which outlives the synchronous EM_STREAMIN call.
    RichTextStreamCookie cookie{reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), 0, isRtf};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&cookie), 0, &RichTextStreamCallback};
    control.HandleMessage(EM_STREAMIN, flags, reinterpret_cast<LPARAM>(&stream));
}
