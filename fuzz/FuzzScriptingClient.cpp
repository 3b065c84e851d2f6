// The scripting client reading a host's answers: a loopback host says hello, reads one request and
// answers with the input bytes, then hangs up.
#include "ptslclient/CppPTSLClient.h"
#include "ptslclient/WireProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Stays -1 until the first input opens the socket; later inputs reuse it and its port.
int listener = -1;
int port = 0;

void listenOnce() {
    if (listener >= 0) return;
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname writes it
    // back for the client to use.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::abort();
    }
    port = ntohs(address.sin_port);
}

void sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // One send may take only part of the bytes, hence the loop; MSG_NOSIGNAL makes a closed
        // connection an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void host(std::string answer) {
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    sendAll(peer, lumeret::ptslclient::wire::hostHelloLine("fuzz"));
    // Wait for the client's hello and request before answering.
    int newlines = 0;
    char byte = 0;
    while (newlines < 2 && ::recv(peer, &byte, 1, 0) == 1) newlines += byte == '\n';
    sendAll(peer, answer);
    ::shutdown(peer, SHUT_RDWR);
    ::close(peer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumeret::ptslclient;
    listenOnce();
    // The socket already listens, so the client's connection can queue before this thread reaches
    // accept4. The thread owns a copy of the input.
    std::thread peer(host, std::string(reinterpret_cast<const char*>(data), size));
    {
        // The client is destroyed at the end of this block, before the join, so the host is not
        // joined while the client still exists.
        CppPTSLClient client({"127.0.0.1:" + std::to_string(port), 2000});
        auto answer = client.SendRequest(CppPTSLRequest(CommandId::GetPTSLVersion, "{}"), [](const CppPTSLResponse&) {});
        answer.wait_for(std::chrono::seconds(5));
    }
    peer.join();
    return 0;
}
