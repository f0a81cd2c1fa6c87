// Draws the program's own icons at build time: the 32x16 state pictures of the feature tree and its menus (a box
// behind a state glyph, a menu marker at the right end, warning overlays) and the 32x32 pictures of a linked
// distribution's choices. Writes one .ico per id (PNG pictures inside) and the icons.rc that names them.
//   icon_painter <output folder>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Glyph = std::function<void(QPainter&)>;

const QColor kOutline(64, 64, 64);

// A 16x16 glyph drawn with its top-left at the painter's origin.
void HardDisk(QPainter& p, QColor body)
{
    p.setPen(kOutline);
    p.setBrush(body);
    p.drawRect(1, 5, 13, 7);
    // The darker strip covers the lower 2 of the body's 7 units (10 to 12) and gives the case some
    // depth. darker(130) divides the brightness by 1.3, so a grey of 200 becomes about 154.
    p.setBrush(body.darker(130));
    p.drawRect(1, 10, 13, 2);
    p.setPen(QColor(0, 160, 0));
    p.drawPoint(12, 8);
}

// Has no background of its own: it goes over a disk or disc and must be drawn after it.
void Digit1(QPainter& p)
{
    p.setPen(QPen(QColor(0, 0, 160), 1));
    p.drawLine(5, 7, 7, 5);
    p.drawLine(7, 5, 7, 10);
    p.drawLine(5, 10, 9, 10);
}

void CompactDisc(QPainter& p, QColor shine)
{
    p.setPen(kOutline);
    p.setBrush(shine);
    p.drawEllipse(1, 1, 13, 13);
    // The hole is painted white, not cut out, so it stays white on any background. Both circles
    // are centred on 7.5 (1 + 13/2 and 6 + 3/2).
    p.setBrush(Qt::white);
    p.drawEllipse(6, 6, 3, 3);
}

void Cross(QPainter& p, QColor colour)
{
    // The round caps reach 1.25 beyond the end points, so the ends at 3 and 12 keep the strokes
    // inside the 16x16 area.
    p.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(3, 3, 12, 12);
    p.drawLine(12, 3, 3, 12);
}

void Check(QPainter& p)
{
    p.setPen(QPen(QColor(0, 150, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygon({QPoint(2, 8), QPoint(6, 12), QPoint(13, 3)}));
}

void Square(QPainter& p)
{
    p.setPen(kOutline);
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(3, 3, 9, 9);
}

void Prohibition(QPainter& p)
{
    p.setPen(QPen(QColor(128, 128, 128), 2));
    // Without a fill the background shows through the ring.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(2, 2, 11, 11);
    p.drawLine(4, 4, 11, 11);
}

// An outlined warning triangle that fills the box, with an exclamation mark placed from the box's
// own height so that it suits both the small overlay and the large glyph.
void Triangle(QPainter& p, QRectF box, QColor fill)
{
    QPainterPath path;
    path.moveTo(box.center().x(), box.top());
    path.lineTo(box.right(), box.bottom());
    path.lineTo(box.left(), box.bottom());
    path.closeSubpath();
    p.setPen(kOutline);
    p.setBrush(fill);
    p.drawPath(path);
    p.setPen(Qt::black);
    const double x = box.center().x();
    // For a box from 6.5 to 15.5 the stroke runs from 9.65 to 12.35, and the dot below it sits at
    // 14.
    p.drawLine(QPointF(x, box.top() + box.height() * 0.35), QPointF(x, box.bottom() - box.height() * 0.35));
    p.drawPoint(QPointF(x, box.bottom() - 1.5));
}

// The small mark of "with its subfeatures": three connected boxes.
void SubtreeMark(QPainter& p)
{
    // These are coordinates of the whole 32x16 cell, right of the glyph, so the mark must be drawn
    // without the glyph's shift.
    p.setPen(kOutline);
    p.setBrush(Qt::white);
    p.drawRect(17, 2, 3, 3);
    p.drawRect(21, 7, 3, 3);
    p.drawRect(21, 11, 3, 3);
    // The trunk leaves the top box at x 18, and the branches at y 8 and 12 meet the lower boxes'
    // left edges at x 21.
    p.drawLine(18, 5, 18, 12);
    p.drawLine(18, 8, 21, 8);
    p.drawLine(18, 12, 21, 12);
}

void Computer(QPainter& p, int scale)
{
    // Restored at the end, so the scale does not reach what the caller draws next.
    p.save();
    p.scale(scale, scale);
    p.setPen(kOutline);
    p.setBrush(QColor(220, 220, 210));
    p.drawRect(1, 2, 11, 8);
    p.setBrush(QColor(40, 90, 160));
    p.drawRect(3, 4, 7, 4);
    p.setBrush(QColor(220, 220, 210));
    p.drawRect(3, 11, 7, 2);
    p.restore();
}

// A computer beside a list whose first `checked` of three rows carry a check.
void ComputerAndList(QPainter& p, int scale, int checked, bool pencil)
{
    // Computer undoes its own scale before returning; otherwise the scale below would apply twice
    // to the list.
    Computer(p, scale);
    p.save();
    p.scale(scale, scale);
    p.setPen(kOutline);
    p.setBrush(Qt::white);
    p.drawRect(16, 1, 12, 13);
    for (int row = 0; row < 3; ++row) {
        // The rows start at 3, 7 and 11 and their lines lie one lower, at 4, 8 and 12, inside the
        // list's frame from 1 to 14.
        const int y = 3 + row * 4;
        p.setPen(QColor(128, 128, 128));
        p.drawLine(21, y + 1, 26, y + 1);
        if (row < checked) {
            p.setPen(QPen(QColor(0, 150, 0), 1.2));
            p.drawLine(17, y + 1, 18, y + 2);
            p.drawLine(18, y + 2, 20, y);
        }
    }
    // Drawn last so that the pencil lies over the rows.
    if (pencil) {
        p.setPen(QPen(QColor(200, 120, 0), 2));
        p.drawLine(20, 13, 27, 6);
    }
    p.restore();
}

// The 32x16 pictures: the glyph in the box's place (x 3), marks further right.
QImage Cell(const std::function<void(QPainter&)>& draw, int height = 16)
{
    QImage image(32, height, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared before anything is drawn with
    // transparency around it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    draw(p);
    return image;
}

QImage GlyphCell(const Glyph& glyph, bool subtree = false)
{
    return Cell([&](QPainter& p) {
        // The shift puts a 16-wide glyph at x 3 to 19. It is undone before SubtreeMark, which
        // counts from the cell's own edge.
        p.save();
        p.translate(3, 0);
        glyph(p);
        p.restore();
        if (subtree) SubtreeMark(p);
    });
}

QImage Box(QColor fill)
{
    return Cell([fill](QPainter& p) {
        // With antialiasing a 1-wide line on whole coordinates spreads over two pixel rows.
        // Without it the frame is crisp and covers x 1 to 21 and y 0 to 15, the cell's full
        // height.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QColor(128, 128, 128));
        p.setBrush(fill);
        p.drawRect(1, 0, 20, 15);
    });
}

// Encodes in memory, because WriteIco needs each picture's byte count before it can write the
// directory.
QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Appends the low byte first whatever the host's byte order: 0x1234 goes out as 34 12. Bits above
// the low 16 are dropped.
void PutLe16(std::string& out, unsigned v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutLe32(std::string& out, unsigned v)
{
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

// Builds the whole file in memory: a 6-byte header, one 16-byte entry per picture, then the PNG
// data in the same order as the entries.
bool WriteIco(const std::string& path, const std::vector<QImage>& pictures)
{
    std::string out;
    PutLe16(out, 0);
    PutLe16(out, 1);
    PutLe16(out, static_cast<unsigned>(pictures.size()));
    std::vector<QByteArray> data;
    for (const QImage& picture : pictures) data.push_back(Png(picture));
    // The data starts right after the directory. With two pictures the first is at 6 + 32 = 38,
    // and if it takes 300 bytes the second is at 338.
    unsigned offset = 6 + 16 * static_cast<unsigned>(pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The size fields are single bytes; a side of 256 would be stored as 0, which is how the
        // icon format spells 256.
        out.push_back(static_cast<char>(pictures[i].width() & 0xFF));
        out.push_back(static_cast<char>(pictures[i].height() & 0xFF));
        out.push_back(0);
        out.push_back(0);
        PutLe16(out, 1);
        PutLe16(out, 32);
        PutLe32(out, static_cast<unsigned>(data[i].size()));
        PutLe32(out, offset);
        offset += static_cast<unsigned>(data[i].size());
    }
    for (const QByteArray& d : data) out.append(d.constData(), static_cast<size_t>(d.size()));
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    // A file that could not be opened also ends here as false, since the write then fails on the
    // stream.
    return static_cast<bool>(file);
}

// The program's icon: a carton with an arrow into it, at the size asked.
QImage Installer(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The drawing is laid out on a 32x32 grid. At size 16 everything halves, the outline too: 1.5
    // becomes 0.75 pixels.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(kOutline, 1.5));
    p.setBrush(QColor(214, 170, 110));
    p.drawRect(QRectF(4.5, 14.5, 23, 15));
    p.setBrush(QColor(190, 145, 90));
    // The two flaps mirror each other about x 16, so a change to one needs the matching x in the
    // other (4.5 and 27.5, 12 and 20).
    p.drawPolygon(QPolygonF({QPointF(4.5, 14.5), QPointF(1.5, 9.5), QPointF(12, 9.5), QPointF(16, 14.5)}));
    p.drawPolygon(QPolygonF({QPointF(27.5, 14.5), QPointF(30.5, 9.5), QPointF(20, 9.5), QPointF(16, 14.5)}));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 110, 200));
    // Drawn after the carton and flaps, so the tip at y 18 shows over the front, whose top edge is
    // at 14.5.
    p.drawPolygon(QPolygonF({QPointF(13, 1), QPointF(19, 1), QPointF(19, 10), QPointF(23, 10), QPointF(16, 18),
                             QPointF(9, 10), QPointF(13, 10)}));
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: icon_painter <output folder>\n");
        // Exit code 2 means wrong arguments, and 1 means a file could not be written.
        return 2;
    }
    const std::string folder = argv[1];
    const QColor disk(200, 200, 200);
    const QColor greyDisk(225, 225, 225);
    const QColor disc(180, 200, 235);
    // Ordered by id, so icons.rc lists the icons in the same order on every run.
    std::map<int, std::vector<QImage>> icons;
    auto diskWith1 = [&](QPainter& p) {
        HardDisk(p, disk);
        Digit1(p);
    };
    icons[128] = {Installer(32), Installer(16)};
    icons[153] = {GlyphCell(Check)};
    icons[154] = {GlyphCell([](QPainter& p) { Cross(p, QColor(210, 0, 0)); })};
    icons[155] = {GlyphCell([](QPainter& p) { Computer(p, 1); })};
    icons[156] = {GlyphCell([&](QPainter& p) { HardDisk(p, disk); })};
    icons[157] = {GlyphCell([&](QPainter& p) { CompactDisc(p, disc); })};
    icons[158] = {GlyphCell([&](QPainter& p) { CompactDisc(p, disc); Digit1(p); })};
    icons[159] = {GlyphCell(diskWith1)};
    icons[160] = {GlyphCell([&](QPainter& p) { HardDisk(p, disk); }, true)};
    icons[161] = {GlyphCell([&](QPainter& p) { CompactDisc(p, disc); }, true)};
    icons[162] = {GlyphCell(diskWith1, true)};
    // Ids 163 to 169 repeat the pictures of 156 to 162 and must come after them: reading an id not
    // yet filled would give an empty list and an icon without pictures.
    icons[163] = icons[156];
    icons[164] = icons[157];
    icons[165] = icons[158];
    icons[166] = icons[159];
    icons[167] = icons[160];
    icons[168] = icons[161];
    icons[169] = icons[162];
    icons[170] = {GlyphCell([](QPainter& p) { Cross(p, QColor(210, 0, 0)); }, true)};
    icons[171] = {GlyphCell([&](QPainter& p) { HardDisk(p, greyDisk); }, true)};
    icons[172] = icons[154];
    icons[236] = {Cell([](QPainter& p) { ComputerAndList(p, 1, 3, false); }),
                  Cell([](QPainter& p) { ComputerAndList(p, 1, 3, false); p.scale(1, 1); }, 32)};
    icons[237] = {Cell([](QPainter& p) { ComputerAndList(p, 1, 2, false); })};
    icons[503] = {Cell([](QPainter& p) { ComputerAndList(p, 1, 1, true); })};
    // Gives these three ids a square 32x32 picture beside their 32x16 one. The check counts and
    // the pencil must match the cells drawn above.
    for (int id : {236, 237, 503}) {
        const int checked = id == 236 ? 3 : id == 237 ? 2 : 1;
        QImage big(32, 32, QImage::Format_ARGB32);
        big.fill(Qt::transparent);
        QPainter p(&big);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Centres the 16-high drawing in the 32-high picture: (32 - 16) / 2 = 8.
        p.translate(0, 8);
        ComputerAndList(p, 1, checked, id == 503);
        // The painter must let go of the image before its pixels are read below.
        p.end();
        icons[id] = {icons[id][0], big.scaled(32, 32)};
    }
    icons[248] = {GlyphCell([&](QPainter& p) { HardDisk(p, greyDisk); })};
    icons[249] = {GlyphCell([](QPainter& p) { Cross(p, QColor(150, 150, 150)); })};
    icons[287] = {GlyphCell(Square)};
    icons[288] = {GlyphCell(Square, true)};
    icons[500] = {Box(Qt::white)};
    icons[501] = {Box(QColor(200, 200, 200))};
    // Uses Cell rather than GlyphCell because the marker belongs at the cell's right end, x 24 to
    // 31, clear of the glyph.
    icons[502] = {Cell([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygon({QPoint(24, 6), QPoint(31, 6), QPoint(27, 10)}));
    })};
    icons[504] = {GlyphCell([](QPainter& p) {
        p.setPen(kOutline);
        p.setBrush(Qt::white);
        p.drawRect(0, 1, 5, 5);
        p.drawRect(9, 9, 5, 5);
        p.setPen(QPen(QColor(210, 0, 0), 1.5));
        // The link runs from the upper box to the lower one; the two short strokes after it form
        // an arrowhead at (10, 10).
        p.drawLine(4, 6, 10, 10);
        p.drawLine(10, 10, 7, 10);
        p.drawLine(10, 10, 10, 7);
    })};
    // Sits in the cell's lower left corner, x 0.5 to 9.5, and leaves the rest transparent, so it
    // can be laid over another picture.
    icons[505] = {Cell([](QPainter& p) { Triangle(p, QRectF(0.5, 6.5, 9, 9), QColor(255, 210, 0)); })};
    icons[506] = {Cell([](QPainter& p) { Triangle(p, QRectF(0.5, 6.5, 9, 9), QColor(180, 180, 180)); })};
    icons[507] = {GlyphCell([](QPainter& p) { Triangle(p, QRectF(1.5, 1.5, 13, 13), QColor(255, 210, 0)); })};
    icons[508] = {GlyphCell(Prohibition)};

    std::string rc = "// Written by icon_painter: the program's own icons.\n";
    for (const auto& [id, pictures] : icons) {
        const std::string name = "icon_" + std::to_string(id) + ".ico";
        // The first failure ends the run before icons.rc is written; the .ico files already made
        // stay in the folder.
        if (!WriteIco(folder + "/" + name, pictures)) {
            std::fprintf(stderr, "icon_painter: cannot write %s\n", name.c_str());
            return 1;
        }
        // Gives a line such as 128 ICON "icon_128.ico". The name has no folder, so the resource
        // compiler has to look in the output folder.
        rc += std::to_string(id) + " ICON \"" + name + "\"\n";
    }
    std::ofstream file(folder + "/icons.rc");
    file << rc;
    return file ? 0 : 1;
}
