// The disk-space check before an install: the costs computed while the calling page shows its wait cursor, and a
// short drive put to that page, whose disk-usage dialog decides. The engine itself never opens a window.
#include "engine/DiskCost.h"

#include "app/PrivateWindowMessages.h"
#include "config/ConfigLog.h"
#include "platform/win32/message_queue.h"

namespace {

constexpr UINT kDiskUsageCheckMessage = private_messages::kDiskUsageCheck;
constexpr UINT kWaitCursorMessage = private_messages::kWaitCursor;

class PageWaitCursor {
public:
    explicit PageWaitCursor(HWND page) : page_(page)
    {
        if (page_ != nullptr)
            SendMessageW(page_, kWaitCursorMessage, 1, 0);
    }
    ~PageWaitCursor()
    {
        if (page_ != nullptr)
            SendMessageW(page_, kWaitCursorMessage, 0, 0);
    }
    PageWaitCursor(const PageWaitCursor&) = delete;
    PageWaitCursor& operator=(const PageWaitCursor&) = delete;

private:
    HWND page_;
};

}  // namespace

bool CDistribution::CheckDiskSpace(HWND page)
{
    UINT result = 0;
    {
        PageWaitCursor cursor(page);
        DriveCostMap costs;
        result = CalculateDiskCost(costs);
    }
    bool passed = true;
    if (result == ERROR_DISK_FULL) {
        if (page != nullptr) {
            passed = SendMessageW(page, kDiskUsageCheckMessage, 0, 0) != ERROR_DISK_FULL;
        } else {
            // The dialog's own answer when nobody continues anyway: the volume is still short.
            ConfigLog(4) << L"Disk space check: a volume lacks space for this installation and there is no page to "
                            L"ask; the installation does not go on."
                         << std::flush;
            passed = false;
        }
    } else if (result != 0) {
        ConfigLog(4) << L"Disk space check: the disk cost calculation returned " << result
                     << L"; the installation goes on." << std::flush;
    }
    SetDiskSpaceCheckResult(passed);
    return passed;
}
