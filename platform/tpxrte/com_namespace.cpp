// The COM namespace: COMn links in the ports folder first, then the machine's serial devices.
#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/tpxrte/engine_state.h"

namespace fs = std::filesystem;

namespace tpx {
namespace {

// Builds the list of COM ports afresh on each call from the file system. ListPorts first reads the
// numbered links in PortsFolder, then scans the device roots for serial nodes that no link already
// covers, and numbers those after the highest link. DeviceOfPort searches that same list, so a
// number means the same in both as long as the devices stay put. The roots are the only state kept
// between calls, and SetSerialDeviceRoots replaces them whole.
std::vector<std::string>& Roots() {
    static std::vector<std::string> roots{"/dev"};
    return roots;
}

std::string ReadLine(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

// The name Windows would show: the USB product, else the driver, else a generic name.
std::string FriendlyBase(const std::string& device) {
    std::string name = fs::path(device).filename().string();
    fs::path sys = fs::path("/sys/class/tty") / name / "device";
    std::error_code ec;
    if (!fs::exists(sys, ec)) return "Communications Port";
    fs::path real = fs::canonical(sys, ec);
    // Climbs from the device's real sysfs directory towards the root and takes the first non-empty
    // product file, because the tty node lies some levels below the USB device that carries it.
    for (fs::path p = real; !ec && p.has_parent_path() && p != p.root_path(); p = p.parent_path()) {
        std::string product = ReadLine(p / "product");
        if (!product.empty()) return product;
    }
    fs::path driver = fs::read_symlink(sys / "driver", ec);
    if (!ec) return driver.filename().string();
    return "Communications Port";
}

// Legacy ttyS nodes exist whether or not a UART sits behind them.
bool RealUart(const std::string& name) {
    fs::path sys = fs::path("/sys/class/tty") / name;
    std::error_code ec;
    if (!fs::exists(sys / "device", ec)) return false;
    std::string type = ReadLine(sys / "type");
    // Only an explicit type 0 rules a port out; a missing or empty type file counts as a real one.
    return type.empty() || type != "0";
}

std::string Canonical(const std::string& p) {
    std::error_code ec;
    // Resolves symbolic links, so a device reached by two paths compares equal; on an error the
    // path is compared as written.
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c.string();
}

}  // namespace

// DORVEX_PORTS is used as it stands, while the other bases get the subfolder added. A variable set
// to an empty text counts as unset.
std::string PortsFolder() {
    if (const char* d = std::getenv("DORVEX_PORTS"); d && *d) return d;
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::string(h) + "/.config";
    else base = "/tmp";
    return base + "/dorvex/ports";
}

void SetSerialDeviceRoots(std::vector<std::string> roots) { Roots() = std::move(roots); }

std::vector<PortEntry> ListPorts() {
    std::map<int, std::string> linked;
    int highestLink = 0;   // dangling links keep their numbers: the machine's ports do not move
    std::error_code ec;
    fs::path folder = PortsFolder();
    static const QRegularExpression kLink("^com([0-9]+)$", QRegularExpression::CaseInsensitiveOption);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto m = kLink.match(QString::fromStdString(it->path().filename().string()));
        if (!m.hasMatch()) continue;
        // toInt gives 0 for a number too large for an int, which the range test then drops.
        int n = m.captured(1).toInt();
        if (n < 1 || n > 1000) continue;
        highestLink = std::max(highestLink, n);
        fs::path target = it->path();
        std::error_code lec;
        if (fs::is_symlink(it->path(), lec)) {
            target = fs::read_symlink(it->path(), lec);
            if (lec) continue;
            // A relative link target counts from the folder that holds the link, not from the
            // process's working directory.
            if (target.is_relative()) target = folder / target;
        }
        std::error_code eec;
        if (fs::exists(target, eec)) linked[n] = target.lexically_normal().string();
    }
    std::set<std::string> taken;
    for (auto& [n, dev] : linked) taken.insert(Canonical(dev));

    std::vector<std::string> machine;
    static const char* const kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};
    for (const std::string& root : Roots()) {
        for (const char* family : kFamilies) {
            std::vector<std::pair<int, std::string>> found;
            QRegularExpression re(QString("^%1([0-9]+)$").arg(family));
            for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                std::string name = it->path().filename().string();
                auto m = re.match(QString::fromStdString(name));
                if (!m.hasMatch()) continue;
                // Other roots skip this test, since sysfs describes only the machine's own nodes.
                if (root == "/dev" && std::string(family) == "ttyS" && !RealUart(name)) continue;
                found.emplace_back(m.captured(1).toInt(), it->path().string());
            }
            ec.clear();
            // Sorts by number, not by text, so ttyUSB2 comes before ttyUSB10.
            std::sort(found.begin(), found.end());
            for (auto& [num, path] : found)
                if (!taken.count(Canonical(path))) machine.push_back(path);
        }
    }

    std::vector<PortEntry> out;
    // With a live COM3 and a dangling COM7 the first machine port becomes COM8; gaps below are not
    // filled.
    int next = highestLink + 1;
    auto add = [&](int n, const std::string& dev) {
        PortEntry e;
        e.number = n;
        e.device = dev;
        e.friendlyName = FriendlyBase(dev) + " (COM" + std::to_string(n) + ")";
        e.deviceMapName = "\\Device\\" + fs::path(dev).filename().string();
        out.push_back(std::move(e));
    };
    for (auto& [n, dev] : linked) add(n, dev);
    for (const auto& dev : machine) {
        if (next > 1000) break;
        add(next++, dev);
    }
    return out;
}

std::optional<std::string> DeviceOfPort(int portNumber) {
    for (const auto& e : ListPorts())
        if (e.number == portNumber) return e.device;
    return std::nullopt;
}

}  // namespace tpx
