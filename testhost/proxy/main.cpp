// tp_proxy: a loopback intercepting proxy. It loads the module, lets it inspect every
// connection that a client opens to the listening port, and carries the connection to the
// upstream server.
//
//   tp_proxy --listen 18080 --upstream 127.0.0.1:18081 --module build/release/module/libhttp_pipeline.so
//            [--trace-level 700] [--decrypted-tls] [--workers N] [--filter SPEC]...
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testhost/filters/filter_set.h"
#include "testhost/host.h"
#include "testhost/proxy/event_loop.h"
#include "testhost/proxy/relay.h"
#include "testhost/proxy/stderr_tracer.h"

namespace {

using testhost::proxy::EventLoop;
using testhost::proxy::Relay;

// Holds the parsed command line. An empty string or a zero port means the option was not given.
// The upstream port stays text because getaddrinfo takes it in that form.
struct Options {
  std::uint16_t listen_port = 0;
  std::string upstream_host;
  std::string upstream_port;
  std::string module_path;
  std::uint32_t trace_level = uvo::kTraceWarning;
  bool decrypted_tls = false;
  // hardware_concurrency may answer 0 when the count is unknown, which the clamp lifts to 1; 16
  // cores give 4. The clamp bounds only this default: --workers accepts up to 256.
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  std::vector<std::string> filters;  // as given; none given means "log"
};

// Goes to stderr, so that stdout carries only the proxy's own report lines.
void Usage() {
  std::fprintf(stderr,
               "usage: tp_proxy --listen PORT --upstream HOST:PORT --module PATH [--trace-level N] [--decrypted-tls]\n"
               "                [--workers N] [--filter SPEC]...\n"
               "  --listen PORT       port on 127.0.0.1 that clients connect to\n"
               "  --upstream H:P      the server each connection is carried to\n"
               "  --module PATH       the module to load (libhttp_pipeline.so)\n"
               "  --trace-level N     write traces up to level N to stderr (300 errors ... 700 info;"
               " default 500);\n"
               "                      below 700 the detection traces are not granted, so detected\n"
               "                      connections are listed as HTTP rather than HTTP1 or HTTP2\n"
               "  --decrypted-tls     connections answer that they are decrypted TLS, so that the EPA\n"
               "                      steps run over plain HTTP (EPA itself stays off)\n"
               "  --workers N         threads carrying the connections (default: the cores, at most 4)\n"
               "  --filter SPEC       an example filter, repeatable; filters run in the order given\n"
               "                      (default: log; none: no filter at all):\n"
               "                        log                     one \"flow\" line per exchange; give it first\n"
               "                        add-header=NAME:VALUE   the field on requests (and responses for X-*)\n"
               "                        replace=FROM:TO         text replaced in decoded response bodies\n"
               "                        block=PATTERN           requests whose URL contains PATTERN blocked\n"
               "                        answer=PATTERN[,async][,close]\n"
               "                                                those requests answered by the proxy\n"
               "                                                (close: with Connection: close)\n"
               "                        delay=MS                every message held MS milliseconds\n"
               "                        view=IDS                bodies seen through transformations IDS\n");
}

// Accepts the text only if all of it is one number that fits N. For a 16-bit port, "65536" fails
// as out of range and "80x" fails because parsing stops before the end. In the second case `out`
// has already become 80, so callers must not use it after a false answer.
template <class N>
bool ParseNumber(std::string_view text, N& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Answers false for --help as well as for errors, and main exits with 2 either way. When an option
// is repeated the last value wins, except for --filter, which collects its values in order.
bool ParseOptions(int argc, char** argv, Options& options) {
  bool have_listen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--help" || name == "-h") {
      Usage();
      return false;
    }
    // The one option without a value has to be handled before the check below, or it would swallow
    // the next argument or be refused as the last one.
    if (name == "--decrypted-tls") {
      options.decrypted_tls = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "tp_proxy: %s needs a value\n", argv[i]);
      return false;
    }
    // From here on argv[i] is the value and argv[i - 1] the option's name; the messages below rely
    // on that.
    const std::string_view value = argv[++i];
    if (name == "--listen") {
      if (!ParseNumber(value, options.listen_port) || options.listen_port == 0) {
        std::fprintf(stderr, "tp_proxy: bad port '%s'\n", argv[i]);
        return false;
      }
      have_listen = true;
    } else if (name == "--upstream") {
      // Splitting at the last colon keeps IPv6 hosts whole: "[::1]:8080" gives the host "[::1]"
      // and the port "8080".
      const auto colon = value.rfind(':');
      std::uint16_t port = 0;
      if (colon == std::string_view::npos || !ParseNumber(value.substr(colon + 1), port) || port == 0) {
        std::fprintf(stderr, "tp_proxy: bad upstream '%s' (HOST:PORT)\n", argv[i]);
        return false;
      }
      std::string_view host = value.substr(0, colon);
      // getaddrinfo expects a bare IPv6 address, so "[::1]" becomes "::1".
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      options.upstream_host = std::string(host);
      options.upstream_port = std::string(value.substr(colon + 1));
    } else if (name == "--module") {
      options.module_path = std::string(value);
    } else if (name == "--trace-level") {
      if (!ParseNumber(value, options.trace_level)) {
        std::fprintf(stderr, "tp_proxy: bad trace level '%s'\n", argv[i]);
        return false;
      }
    } else if (name == "--filter") {
      options.filters.emplace_back(value);
    } else if (name == "--workers") {
      if (!ParseNumber(value, options.workers) || options.workers == 0 || options.workers > 256) {
        std::fprintf(stderr, "tp_proxy: bad worker count '%s'\n", argv[i]);
        return false;
      }
    } else {
      std::fprintf(stderr, "tp_proxy: unknown option %s\n", argv[i - 1]);
      return false;
    }
  }
  // The upstream port needs no check of its own, since it is set together with the host. An
  // upstream of ":80" passes the parsing above but leaves the host empty and is caught here.
  if (!have_listen || options.upstream_host.empty() || options.module_path.empty()) {
    Usage();
    return false;
  }
  return true;
}

// Runs once at startup, and every relay connects to the address found then. Only the first result
// is used; a later change of the name's address is not noticed until a restart.
bool ResolveUpstream(const Options& options, sockaddr_storage& address, socklen_t& length) {
  addrinfo hints{};
  // Either IPv4 or IPv6 will do, because the relay creates its server socket with the family of
  // this address.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int r = getaddrinfo(options.upstream_host.c_str(), options.upstream_port.c_str(), &hints, &found);
  if (r != 0 || !found) {
    std::fprintf(stderr, "tp_proxy: cannot resolve %s: %s\n", options.upstream_host.c_str(), gai_strerror(r));
    return false;
  }
  // The result list belongs to getaddrinfo, so the address is copied out before the list is freed.
  // sockaddr_storage has room for either family.
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  length = found->ai_addrlen;
  freeaddrinfo(found);
  return true;
}

// Gives the caller a listening socket to close, or -1. It must be non-blocking: main accepts until
// nothing is left, and a blocking accept would then hang there and never see the stop signal.
int Listen(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  // Without this, a restart could fail to bind while connections of the previous run linger in
  // TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Carries a signal into main's poll: the handler writes to [1] and the poll watches [0].
int g_signal_pipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, and write is one; printing or locking here
// could deadlock. The byte is never read, so the pipe stays readable once a signal has come.
void OnSignal(int) {
  const char c = 's';
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &c, 1);
}

// Relays end on several loop threads at once; this keeps each printed line whole.
std::mutex g_print_mutex;

// Called on a loop's thread for each relay that finishes. Index 0 is client to server and 1 the
// reverse. Received and sent can differ, for instance when the module changes a message or a
// connection ends with bytes unwritten.
void PrintSummary(const testhost::proxy::RelaySummary& s) {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  std::printf("%s  %-5s  client->server %llu B (sent %llu)  server->client %llu B (sent %llu)%s%s\n",
              s.client.c_str(), s.protocol.c_str(), static_cast<unsigned long long>(s.received[0]),
              static_cast<unsigned long long>(s.sent[0]), static_cast<unsigned long long>(s.received[1]),
              static_cast<unsigned long long>(s.sent[1]), s.note.empty() ? "" : "  ", s.note.c_str());
  std::fflush(stdout);
}

void PrintFlow(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void PrintErrorStatistics(const testhost::ErrorStatisticsImpl::RecordCall& call) {
  // Formatted before the lock is taken, so that other threads wait only for the printing.
  const std::string line = testhost::FormatErrorStatisticsRecord(call);
  std::lock_guard<std::mutex> lock(g_print_mutex);
  std::printf("error statistics: %s\n", line.c_str());
  std::fflush(stdout);
}

// Two sockets a connection: as many as the system lets a process have.
void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    // The soft limit may be raised up to the hard one without privileges. If that fails, the proxy
    // simply runs with the old limit.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

// Sets things up from the outside in (tracer, host, filters, loops), accepts until a signal comes,
// then takes them down in reverse. Exit codes: 2 for a bad command line or filter, 1 for a failed
// start, 0 after a stop.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  sockaddr_storage upstream{};
  socklen_t upstream_length = 0;
  if (!ResolveUpstream(options, upstream, upstream_length)) return 1;

  RaiseFileLimit();
  // Made before the handlers are installed, so that a signal never finds the descriptors still at
  // -1.
  if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Writing to a closed pipe or socket then returns EPIPE instead of killing the process and every
  // connection with it.
  signal(SIGPIPE, SIG_IGN);

  const int listen_fd = Listen(options.listen_port);
  if (listen_fd < 0) {
    std::fprintf(stderr, "tp_proxy: cannot listen on 127.0.0.1:%u: %s\n", options.listen_port, std::strerror(errno));
    return 1;
  }

  auto tracer = testhost::make<testhost::proxy::StderrTracerImpl>(options.trace_level);
  // The module and every module object go before the tracer that they trace to.
  auto host = std::make_unique<testhost::Host>();
  host->UseTracer(tracer.get());
  // HTTP inside an HTTP/2 CONNECT tunnel is detected and filtered like any connection.
  host->UseModuleForTunnels();
  // Conversion failures reach the host as web-statistics records; show each one.
  host->pipeline_services().web_statistics->PrintTo(stdout);
  // The services asked on every message keep no call log: it would grow without end.
  host->pipeline_services().SetRecording(false);
  host->pipeline_services().configuration->Set(
      "component.tp.protocollers.http.pipeline.ap_statistics_for_failure_to_convert_content", true);
  host->pipeline_services().auth_failure_counter->SetEpaEnabled(false);
  host->pipeline_services().error_statistics->SetObserver(PrintErrorStatistics);
  std::string error;
  if (!host->Start(options.module_path, error)) {
    std::fprintf(stderr, "tp_proxy: %s\n", error.c_str());
    close(listen_fd);
    return 1;
  }
  // Declared after the host, so an early return below releases this reference before the host
  // goes.
  uvo::ref_ptr<traffic_processing::traffic_monitor::IProtocolDetectorFactory> factory = host->detector_factory();
  if (!factory) {
    std::fprintf(stderr, "tp_proxy: the module registered no protocol-detector factory\n");
    close(listen_fd);
    return 1;
  }

  // The flows print until the filters go, which is after the last connection.
  auto filter_set = std::make_unique<testhost::filters::FilterSet>(PrintFlow);
  const std::vector<std::string> specs = options.filters.empty() ? std::vector<std::string>{"log"} : options.filters;
  // "none" yields an empty filter list, so it is refused beside any other spec, a second "none"
  // included.
  const bool no_filter = std::find(specs.begin(), specs.end(), "none") != specs.end();
  if (no_filter && specs.size() > 1) {
    std::fprintf(stderr, "tp_proxy: --filter none stands alone\n");
    close(listen_fd);
    return 2;
  }
  for (const std::string& spec : no_filter ? std::vector<std::string>{} : specs) {
    std::string why;
    if (!filter_set->Add(spec, why)) {
      std::fprintf(stderr, "tp_proxy: --filter %s: %s\n", spec.c_str(), why.c_str());
      close(listen_fd);
      return 2;
    }
  }
  if (filter_set->size() > 0) {
    uvo::ref_ptr<traffic_processing::protocollers::http::pipeline::IPipelineFilters> pipeline_filters;
    uvo::result_t r = host->interceptor()->GetPipelineFilters(pipeline_filters.put());
    // Success with no object is turned into a failure, so that the next line never dereferences
    // null and one check covers all three steps.
    if (uvo::succeeded(r) && !pipeline_filters) r = uvo::eNoInterface;
    if (uvo::succeeded(r)) r = filter_set->Register(*pipeline_filters, *host->pipeline_services().filter_info_provider);
    if (uvo::failed(r)) {
      std::fprintf(stderr, "tp_proxy: registering the filters failed: 0x%08X\n", r);
      close(listen_fd);
      return 1;
    }
  }

  std::printf("tp_proxy: module %s, version %s\n", options.module_path.c_str(),
              host->module()->version().dotted().c_str());
  std::string filter_list;
  for (const std::string& spec : no_filter ? std::vector<std::string>{"none"} : specs) {
    filter_list += (filter_list.empty() ? "" : ", ") + spec;
  }
  std::printf("tp_proxy: filters: %s\n", filter_list.c_str());
  std::printf("tp_proxy: listening on 127.0.0.1:%u, carrying connections to %s:%s\n", options.listen_port,
              options.upstream_host.c_str(), options.upstream_port.c_str());
  std::printf("tp_proxy: point a client at http://127.0.0.1:%u/ (e.g. curl --http1.1 http://127.0.0.1:%u/ or"
              " nghttp http://127.0.0.1:%u/); Ctrl-C stops\n",
              options.listen_port, options.listen_port, options.listen_port);
  // Stdout is fully buffered when it is not a terminal; without the flush, a script waiting for
  // the listening line would not see it yet.
  std::fflush(stdout);

  std::vector<std::unique_ptr<EventLoop>> loops;
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < options.workers; ++i) {
    loops.push_back(std::make_unique<EventLoop>([](Relay& relay) { PrintSummary(relay.summary()); }));
    // The thread keeps a plain pointer to its loop. That holds while the vector grows, because the
    // loop itself lives on the heap and only the unique_ptr moves.
    threads.emplace_back([loop = loops.back().get()] { loop->Run(); });
  }
  std::uint32_t serial = 0;
  for (;;) {
    // Built anew each round, so revents are zero after an interrupted poll: both checks below then
    // fall through, and the next poll finds the signal's byte in the pipe.
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) break;
    // Looked at before the listener, so a stop wins over clients still waiting.
    if (fds[1].revents & POLLIN) break;
    if (!(fds[0].revents & POLLIN)) continue;
    // Everything waiting in the backlog, spread over the loops in turn.
    for (;;) {
      const int client = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) break;
      auto relay = std::make_unique<Relay>(client, upstream, upstream_length, factory.get(), tracer.get(), ++serial);
      // Has to come before Adopt: afterwards the loop's thread may start the relay at any moment,
      // and the setting is read once the upstream connects.
      relay->SetDecryptedTls(options.decrypted_tls);
      // The serial starts at 1, so with four workers the first connection goes to loop 1 and the
      // fourth to loop 0.
      loops[serial % loops.size()]->Adopt(std::move(relay));
    }
  }

  close(listen_fd);
  // All loops are told to stop before any thread is joined, so they wind down side by side rather
  // than one after another.
  for (auto& loop : loops) loop->Stop();
  for (auto& thread : threads) thread.join();
  // Only now may the loops go, since each thread was using its loop until the join.
  loops.clear();
  filter_set.reset();
  // Main's own reference to a module object must be dropped before Stop, or it would itself count
  // as still alive.
  factory.reset();
  // The loader keeps the module loaded when objects of it are still alive.
  if (!host->Stop()) {
    std::fprintf(stderr, "tp_proxy: warning: module objects are still alive at exit (uvoCanUnloadModule answers 1)\n");
  }
  host.reset();
  std::printf("tp_proxy: stopped\n");
  return 0;
}
