#include "platform/ui/dialog_font.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <algorithm>
#include <map>
#include <mutex>

namespace ui {

QString InstalledFamily(const std::wstring& face)
{
    const QString wanted = QString::fromStdWString(face);
    const QStringList families = QFontDatabase::families();
    if (families.contains(wanted, Qt::CaseInsensitive)) return wanted;
    // Windows' dialog faces are proportional sans-serif faces: the first installed one of these stands in.
    static const char* const kSans[] = {"Liberation Sans", "Arimo", "DejaVu Sans", "FreeSans"};
    static const char* const kMono[] = {"Liberation Mono", "DejaVu Sans Mono", "FreeMono"};
    const bool mono = wanted.contains("Courier", Qt::CaseInsensitive) || wanted.contains("Terminal", Qt::CaseInsensitive) ||
                      wanted.contains("Mono", Qt::CaseInsensitive);
    if (mono) {
        for (const char* name : kMono)
            if (families.contains(name)) return name;
    } else {
        for (const char* name : kSans)
            if (families.contains(name)) return name;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont QFontFromLogFont(const LOGFONTW& font)
{
    QFont q(InstalledFamily(font.lfFaceName));
    int pixels = font.lfHeight < 0 ? -font.lfHeight : font.lfHeight;
    if (pixels == 0) pixels = MulDiv(8, GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 72);
    q.setPixelSize(pixels);
    q.setWeight(static_cast<QFont::Weight>(font.lfWeight <= 0 ? 400 : std::clamp<int>(font.lfWeight, 100, 900)));
    q.setItalic(font.lfItalic != 0);
    q.setUnderline(font.lfUnderline != 0);
    q.setStrikeOut(font.lfStrikeOut != 0);
    q.setHintingPreference(QFont::PreferFullHinting);
    return q;
}

QFont QFontFromHandle(HFONT font)
{
    LOGFONTW description{};
    if (!font || GetObjectW(font, sizeof description, &description) == 0)
        GetObjectW(DefaultDialogFont(), sizeof description, &description);
    return QFontFromLogFont(description);
}

BaseUnits MeasureBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

HFONT CreatePointFont(const std::wstring& face, int points, int weight)
{
    LOGFONTW description{};
    description.lfHeight = -MulDiv(points, GetDeviceCaps(GetDC(nullptr), LOGPIXELSY), 72);
    description.lfWeight = weight;
    description.lfCharSet = DEFAULT_CHARSET;
    face.copy(description.lfFaceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&description);
}

HFONT DefaultDialogFont()
{
    static std::mutex lock;
    static std::map<int, HFONT> fonts;
    const int dpi = GetDeviceCaps(GetDC(nullptr), LOGPIXELSY);
    std::lock_guard guard(lock);
    HFONT& font = fonts[dpi];
    if (!font) font = CreatePointFont(L"MS Sans Serif", 8);
    return font;
}

}  // namespace ui
