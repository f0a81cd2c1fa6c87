// The main port's hand-over between the terminal's comcb and a running download protocol.
#include "terminal/download_protocol.h"

#include "platform/tpxrte/tpxrte.h"
#include "terminal/reply_dispatcher.h"
#include "terminal/serial_link.h"

const download_protocol* active_download;

namespace {

void DownloadReceive(int port, int, void*) {
    if (active_download) active_download->receive(port);
}

}  // namespace

void download_take_port(const download_protocol* protocol) {
    active_download = protocol;
    FlushInQ(comport);
    InstallComCallback(comport, LWRS_RXCHAR, 0, 0, DownloadReceive, nullptr);
    FlushInQ(comport);
}

void download_release_port() {
    active_download = nullptr;
    if (isinit) InstallComCallback(comport, LWRS_RXCHAR, 0, '\r', comcb, nullptr);
}
