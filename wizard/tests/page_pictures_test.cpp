// The welcome page's picture chosen from its candidates: RT_BITMAP resources of a module built with windres and
// bitmap files, scored by their distance from the page's size and their depth against the screen's; resources
// before files, ties to the earlier one. The table of candidates is printed and the chosen one is what the page
// draws.
#include "platform/ui/tests/ui_fixture.h"

#include "config/DialogInfo.h"
#include "platform/win32/module.h"
#include "testing/pe_fixture.h"
#include "wizard/PagePicture.h"
#include "wizard/WelcomePage.h"
#include "wizard/tests/page_fixture.h"

#include <QFont>
#include <QPainter>

#include <cstdio>
#include <fstream>

namespace {

using page_tests::PageFixture;

const char kWelcome[] = "[Installation Types]\nTypical\n[Typical]\nLevel=3\n";

void Put(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A bitmap file of the size and depth (8: grey palette, 24, 32), one colour with its name written on it.
std::string BitmapFile(int width, int height, int bits, QRgb colour, const QString& label)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font;
    font.setPixelSize(std::max(8, height / 8));
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, label);
    painter.end();
    const int palette = bits == 8 ? 256 : 0;
    const int stride = ((width * bits + 31) / 32) * 4;
    std::string out = "BM";
    Put(out, 14 + 40 + palette * 4 + stride * height, 4);
    Put(out, 0, 4);
    Put(out, 14 + 40 + palette * 4, 4);
    Put(out, 40, 4);
    Put(out, static_cast<uint32_t>(width), 4);
    Put(out, static_cast<uint32_t>(height), 4);
    Put(out, 1, 2);
    Put(out, static_cast<uint32_t>(bits), 2);
    Put(out, 0, 4);
    Put(out, static_cast<uint32_t>(stride * height), 4);
    Put(out, 2835, 4);
    Put(out, 2835, 4);
    Put(out, 0, 4);
    Put(out, 0, 4);
    for (int i = 0; i < palette; ++i) Put(out, static_cast<uint32_t>(i * 0x010101), 4);
    for (int y = height - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            const QRgb p = image.pixel(x, y);
            if (bits == 8) row += static_cast<char>(qGray(p));
            else {
                row += static_cast<char>(qBlue(p));
                row += static_cast<char>(qGreen(p));
                row += static_cast<char>(qRed(p));
                if (bits == 32) row += static_cast<char>(0);
            }
        }
        row.resize(static_cast<size_t>(stride), '\0');
        out += row;
    }
    return out;
}

struct Candidate {
    std::string name;  // resource id or name, or file name
    bool resource;
    int widthChange;   // pixels off the page's width
    int bits;
    QRgb colour;
};

class PagePictures : public PageFixture {
protected:
    CWelcomeDialog& Page() { return *static_cast<CWelcomeDialog*>(frame_->GetPage(CWelcomeDialog::kState)); }
    void TearDown() override
    {
        CloseFrame();
        if (module_) FreeLibrary(module_);
        PageFixture::TearDown();
    }
    HMODULE module_ = nullptr;
    page_tests::ScopedRealPage realPage_{CWelcomeDialog::kState, &MakePage<CWelcomeDialog>};
};

TEST_F(PagePictures, TheBestScoringCandidateIsDrawnOnTheWelcomePage)
{
    // The page's size, which the candidates are made to fit or miss.
    Load(L"", kWelcome);
    OpenFrame();
    RECT client{};
    GetClientRect(Page().GetSafeHwnd(), &client);
    CloseFrame();
    const int width = client.right;
    const int height = client.bottom;
    HDC screen = GetDC(nullptr);
    const int screenBits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    ASSERT_EQ(screenBits, 32) << "the table below assumes a 32-bit screen";

    const std::vector<Candidate> all = {
        {"101", true, 0, 8, qRgb(150, 40, 40)},      {"LOGO", true, -20, 24, qRgb(40, 150, 40)},
        {"102", true, 0, 32, qRgb(40, 40, 150)},     {"exact.bmp", false, 0, 24, qRgb(150, 150, 40)},
        {"deep.bmp", false, 0, 32, qRgb(150, 40, 150)}, {"small.bmp", false, -400, 32, qRgb(40, 150, 150)},
    };
    const std::filesystem::path pieces = folder_.Path() / "pictures";
    std::filesystem::create_directories(pieces);
    std::string script;
    for (const Candidate& c : all) {
        const std::string bytes = BitmapFile(width + c.widthChange, height, c.bits, c.colour, QString::fromStdString(c.name));
        if (c.resource) {
            std::ofstream(pieces / (c.name + ".bmp"), std::ios::binary) << bytes;
            script += c.name + " BITMAP " + kovo_testing::RcQuote((pieces / (c.name + ".bmp")).string()) + "\n";
        } else {
            WriteFile(win32::FromUtf8(c.name), bytes);
        }
    }
    const std::filesystem::path dll = kovo_testing::BuildPeDll(pieces, "pictures.dll", script);

    struct Case {
        const char* name;
        std::vector<std::string> candidates;
        std::string chosen;
    };
    const Case cases[] = {
        // Deep as the screen and the page's size wins; 8 and 24 bits lose by their depth, LOGO by its width.
        {"files win by depth", {"101", "LOGO", "exact.bmp", "deep.bmp", "small.bmp"}, "deep.bmp"},
        // A resource as good as a file is tried first and kept.
        {"resource before an equal file", {"101", "102", "exact.bmp", "deep.bmp"}, "102"},
        // Nothing fits better than a smaller picture: the nearest size.
        {"only misfits", {"LOGO", "small.bmp"}, "LOGO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(L"", kWelcome);
        CConfigInfo::DialogInfo* record = nullptr;
        ASSERT_TRUE(config_->GetDialogInfo(1, record));
        CConfigInfo::Graphic* graphic = record->GetGraphicRecord(0);
        ASSERT_NE(graphic, nullptr);
        if (!module_) {
            std::ifstream in(dll, std::ios::binary);
            WriteFile(L"pictures.dll", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
            module_ = LoadLibraryExW(L"C:\\dist\\pictures.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        }
        ASSERT_NE(module_, nullptr);
        graphic->module = module_;
        for (const std::string& name : c.candidates) {
            const auto at = std::find_if(all.begin(), all.end(), [&](const Candidate& a) { return a.name == name; });
            if (!at->resource) graphic->files.push_back(L"C:\\dist\\" + win32::FromUtf8(name));
            else if (std::isdigit(static_cast<unsigned char>(name[0]))) graphic->resources.emplace_back(static_cast<WORD>(std::stoi(name)));
            else graphic->resources.emplace_back(win32::FromUtf8(name).c_str());
        }
        OpenFrame();
        const QImage shown = frame_->Widget()->grab().toImage();
        ASSERT_EQ(graphic->Considered().size(), c.candidates.size());
        std::printf("%-30s %-10s %5s %5s %5s %12s\n", c.name, "candidate", "width", "height", "bits", "score");
        uint32_t best = UINT32_MAX;
        std::string chosen;
        for (size_t i = 0; i < c.candidates.size(); ++i) {
            const auto& k = graphic->Considered()[i];
            std::string name = win32::ToUtf8(k.name);
            name = name.substr(name.find_last_of('\\') + 1);
            EXPECT_EQ(name, c.candidates[i]) << "candidates are tried resources first, in list order";
            std::printf("%-30s %-10s %5ld %5ld %5u %12u\n", "", name.c_str(), static_cast<long>(k.width),
                        static_cast<long>(k.height), k.bits, k.score);
            if (k.score < best) {
                best = k.score;
                chosen = name;
            }
        }
        std::printf("%-30s chosen: %s\n", "", chosen.c_str());
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_EQ(graphic->bitmapRect.right, width + std::find_if(all.begin(), all.end(), [&](const Candidate& a) {
                                                           return a.name == c.chosen;
                                                       })->widthChange);
        // The page shows the chosen picture: its colour at a corner of the page.
        const QRgb colour = std::find_if(all.begin(), all.end(), [&](const Candidate& a) { return a.name == c.chosen; })->colour;
        const QPoint corner = Page().Widget()->mapTo(frame_->Widget(), QPoint(3, height - 3));
        const QRgb drawn = shown.pixel(corner);
        EXPECT_LE(std::abs(qRed(drawn) - qRed(colour)) + std::abs(qGreen(drawn) - qGreen(colour)) +
                      std::abs(qBlue(drawn) - qBlue(colour)), 12)
            << std::hex << drawn << " " << colour;
        UiTest::Grab(frame_->Widget(), std::string("welcome_picture_") + (c.chosen == "deep.bmp" ? "file" : c.chosen == "102" ? "resource" : "misfit"));
        CloseFrame();
    }
}

// Damaged pictures from a distribution give no picture and no crash: short headers, colour tables and bits
// beyond the data, a picture far larger than its bytes.
TEST(PagePictureDecoding, DamagedBitmapsAreRefused)
{
    const std::string good = BitmapFile(4, 3, 24, qRgb(1, 2, 3), QString());
    const std::string info = good.substr(14);
    auto with32 = [](std::string bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"whole", info, true},
        {"empty", "", false},
        {"short header", info.substr(0, 20), false},
        {"header larger than the data", with32(info, 0, 4096), false},
        {"colour table beyond the data", with32(with32(info, 14, 8), 32, 256), false},
        {"too many colours", with32(info, 32, 100000), false},
        {"bits cut off", info.substr(0, 48), false},
        {"huge picture", with32(with32(info, 4, 0x7FFFFFF), 8, 0x7FFFFFF), false},
        // Sides whose row bytes times rows leave 64 bits, bottom-up and top-down.
        {"largest sides", with32(with32(info, 4, 0x7FFFFFFF), 8, 0x7FFFFFFF), false},
        {"largest side, top-down", with32(with32(info, 4, 0x7FFFFFFF), 8, 0x80000000), false},
        {"65535 bits a pixel", with32(with32(with32(info, 4, 0x7FFFFFFF), 8, 0x7FFFFFFF), 12, 0xFFFF0001), false},
        // Run-length pictures have no row check: their sides alone must refuse them.
        {"run-length, largest sides", with32(with32(with32(info, 4, 0x7FFFFFFF), 8, 0x7FFFFFFF), 16, 1), false},
        {"no bits a pixel", with32(info, 12, 0x00000001), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = DecodeBitmapResource(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(picture != nullptr, c.loads);
        if (picture) {
            EXPECT_EQ(std::make_tuple(picture->Width(), picture->Height(), picture->BitsPerPixel()),
                      std::make_tuple(4L, 3L, WORD{24}));
        }
    }
}

// A welcome picture whose header claims the largest sides is passed over: the page draws the good one.
TEST_F(PagePictures, AnOverflowingBitmapFileIsPassedOver)
{
    std::string huge = BitmapFile(4, 3, 32, qRgb(1, 2, 3), QString());
    for (const size_t at : {size_t{18}, size_t{22}})
        for (int i = 0; i < 4; ++i) huge[at + static_cast<size_t>(i)] = static_cast<char>(i == 3 ? 0x7F : 0xFF);
    WriteFile(L"huge.bmp", huge);
    WriteFile(L"good.bmp", BitmapFile(40, 30, 32, qRgb(150, 40, 40), QString()));
    Load(L"", kWelcome);
    CConfigInfo::DialogInfo* record = nullptr;
    ASSERT_TRUE(config_->GetDialogInfo(1, record));
    CConfigInfo::Graphic* graphic = record->GetGraphicRecord(0);
    ASSERT_NE(graphic, nullptr);
    graphic->files = {L"C:\\dist\\huge.bmp", L"C:\\dist\\good.bmp"};
    OpenFrame();
    const QImage shown = frame_->Widget()->grab().toImage();
    ASSERT_EQ(graphic->Considered().size(), 1u);
    EXPECT_EQ(graphic->Considered()[0].name, L"C:\\dist\\good.bmp");
    EXPECT_EQ(graphic->bitmapRect.right, 40);
    UiTest::Grab(frame_->Widget(), "welcome_picture_overflow_refused");
}

}  // namespace
