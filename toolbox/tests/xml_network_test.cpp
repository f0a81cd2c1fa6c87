// Xerces starts without curl, and a document fetched from a URL still arrives: curl is loaded at that first fetch.
#include "toolbox/XmlInitialization.h"

#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/XMLString.hpp>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

bool CurlIsLoaded()
{
    // RTLD_NOLOAD keeps the probe from loading the library itself: the call yields a handle only
    // if the library is already in the process. Such a handle counts as one more reference, so it
    // is closed again at once.
    void* library = dlopen("libcurl-gnutls.so.4", RTLD_LAZY | RTLD_NOLOAD);
    if (library)
        dlclose(library);
    return library != nullptr;
}

// A one-request HTTP server on the loopback interface; remembers the request line it was sent.
class OneShotHttpServer {
public:
    // The socket is bound and listening before the constructor returns, so a client may connect
    // straight away: its connection waits in the backlog until the thread reaches accept4.
    explicit OneShotHttpServer(std::string body) : body_(std::move(body))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // Port 0 lets the kernel pick a free port; getsockname then reads the picked one back into
        // the same address.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // If no client ever came, the shutdown wakes the thread out of accept4. The join comes before
    // the close, so the descriptor is not closed while the thread may still use it.
    ~OneShotHttpServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Waits for the one request to be served.
    std::string RequestLine()
    {
        // Can be called once per server, since a second join would throw; the destructor checks
        // joinable for that reason.
        thread_.join();
        return request_.substr(0, request_.find("\r\n"));
    }

private:
    void Serve()
    {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        char buffer[4096];
        // The request may arrive in pieces, so the end of the headers is looked for in everything
        // gathered so far. A GET has no body to read after that blank line.
        while (request_.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::read(client, buffer, sizeof(buffer));
            if (got <= 0)
                break;
            request_.append(buffer, static_cast<size_t>(got));
        }
        // For the 48-byte catalog document below, the header says Content-Length: 48.
        const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                  std::to_string(body_.size()) + "\r\n\r\n" + body_;
        (void)!::write(client, reply.data(), reply.size());
        ::close(client);
    }

    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    // Filled by the server thread without a lock, so other threads may read it only after the
    // join.
    std::string request_;
    std::thread thread_;
};

// The environment's proxy settings would send a loopback fetch elsewhere.
class NoProxy {
public:
    NoProxy()
    {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            // The value is copied before unsetenv, which may invalidate the pointer from getenv. A
            // variable that was not set is not saved and so stays unset afterwards.
            if (const char* value = std::getenv(name))
                saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    ~NoProxy()
    {
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

// Gives an empty string when parsing left no document or no root element. The transcoded name
// belongs to the caller, so it is copied and then released through the library.
std::string RootName(xercesc::XercesDOMParser& parser)
{
    xercesc::DOMDocument* document = parser.getDocument();
    if (!document || !document->getDocumentElement())
        return "";
    char* name = xercesc::XMLString::transcode(document->getDocumentElement()->getTagName());
    std::string text = name;
    xercesc::XMLString::release(&name);
    return text;
}

// Runs in a fresh process (the death-test child re-executes the binary), where nothing has loaded curl yet.
TEST(XmlNetworkDeathTest, StartingXercesLoadsNoCurl)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's findings reach the parent only as its exit code, so all three are folded into
    // it. Curl must be absent beforehand too, or its absence afterwards would not be tested.
    EXPECT_EXIT(
        {
            const bool before = CurlIsLoaded();
            KovoToolbox::InitializeXml();
            const bool started = KovoToolbox::IsXmlLibraryStarted();
            const bool after = CurlIsLoaded();
            KovoToolbox::UninitializeXml();
            std::exit(!before && started && !after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(XmlNetwork, DocumentFromUrlArrivesAfterXercesWasRestarted)
{
    NoProxy noProxy;
    // A start and end before the fetch: curl must be started for the start that is still open.
    KovoToolbox::InitializeXml();
    KovoToolbox::UninitializeXml();
    KovoToolbox::InitializeXml();
    {
        // The inner block destroys the parser before the library is shut down.
        OneShotHttpServer server("<?xml version=\"1.0\"?><catalog><entry/></catalog>");
        xercesc::XercesDOMParser parser;
        parser.parse(server.Url("/feeds/catalog.xml").c_str());
        EXPECT_EQ(RootName(parser), "catalog");
        EXPECT_EQ(server.RequestLine(), "GET /feeds/catalog.xml HTTP/1.1");
        EXPECT_TRUE(CurlIsLoaded());
    }
    KovoToolbox::UninitializeXml();
}

TEST(XmlNetwork, UnreachableUrlEndsInAnErrorInsteadOfHanging)
{
    NoProxy noProxy;
    // A loopback port that was free a moment ago: nothing listens on it.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/missing.xml";
    KovoToolbox::InitializeXml();
    {
        xercesc::XercesDOMParser parser;
        parser.parse(url.c_str());
        // No error handler is installed, so the failed fetch is read from the parser's own count.
        EXPECT_EQ(parser.getErrorCount(), 1u);
        EXPECT_EQ(RootName(parser), "");
    }
    KovoToolbox::UninitializeXml();
}

}  // namespace
