// The real image server under the supervisor: Debian's Orthanc, started through the launcher that
// the build puts where the hub looks for it, with the configuration the fake agent's set-up
// names. Its own data folder, configuration and ports: nothing of a system-wide Orthanc is used.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "closed_port.h"
#include "core/hub/hub_tray.h"
#include "core/hub/supervisor.h"
#include "eventually.h"
#include "hub_fakes.h"
#include "shell/linux/spawn.h"
#include "spawners.h"
#include "supervisor_thread.h"

namespace tavrin::hub {
namespace {

using namespace std::chrono_literals;
using test::FakeHubFolders;
namespace sfs = std::filesystem;

// The launcher the build puts into the resources. The test links it where the hub looks for the
// image server.
constexpr const char* kLauncher = TAVRIN_BINARY_DIR "/resources/hub/orthanc/Orthanc";
constexpr const char* kDebianOrthanc = "/usr/sbin/Orthanc";

// The body of a GET on 127.0.0.1, or nothing when no server answers with 200.
std::optional<std::string> http_get(std::uint16_t port, const std::string& path) {
  // SOCK_CLOEXEC keeps the socket out of child processes the test may start.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  // A 5 s receive timeout stops recv from hanging on a server that accepts but never answers.
  const timeval limit{5, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // HTTP/1.0 makes the server close the connection after its reply, so the recv loop can read
    // until end of stream.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE in the test
    // process.
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(s);
  const auto body = reply.find("\r\n\r\n");
  // rfind at position 0 only tests the start of the reply. Any status other than 200, or no reply
  // at all, gives nullopt.
  if (reply.rfind("HTTP/1.1 200", 0) != 0 && reply.rfind("HTTP/1.0 200", 0) != 0)
    return std::nullopt;
  if (body == std::string::npos) return std::nullopt;
  // The body starts after the four bytes of the blank line that ends the headers.
  return reply.substr(body + 4);
}

std::optional<nlohmann::json> json_at(std::uint16_t port, const std::string& path) {
  const auto body = http_get(port, path);
  if (!body) return std::nullopt;
  // With exceptions turned off, bad JSON gives a discarded value, which becomes nullopt instead of
  // a throw.
  auto parsed = nlohmann::json::parse(*body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// A 2 × 2 picture as a 24-bit BMP, the input img2dcm takes.
std::string tiny_bmp() {
  // BMP header fields are little-endian, so these lambdas lay each value out low byte first.
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const auto le16 = [](std::uint16_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
  };
  // Two rows of two pixels, each row padded to 4 bytes.
  const std::string pixels = std::string("\x20\x40\x60\xa0\xc0\xe0", 6) + std::string(2, '\0') +
                             std::string("\xe0\xc0\xa0\x60\x40\x20", 6) + std::string(2, '\0');
  // The size field counts the 54 header bytes plus the 16 pixel bytes, which gives 70. The header
  // is followed by the 2 × 2 size, one plane, 24 bits per pixel and the pixel data size.
  return "BM" + le32(54 + static_cast<std::uint32_t>(pixels.size())) + le32(0) + le32(54) +
         le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) +
         le32(static_cast<std::uint32_t>(pixels.size())) + le32(2835) + le32(2835) + le32(0) +
         le32(0) + pixels;
}

Result<Output> run_tool(const std::string& program, std::vector<std::string> args) {
  Command c;
  c.program = program;
  c.args = std::move(args);
  // stdin is null, so a tool that reads input gets end of file instead of waiting.
  c.in = Stdio::null();
  return run_to_end(std::move(c), steady_clock());
}

TEST(HubImageServer, TheSupervisorRunsDebiansOrthancStoresAnImageAndStopsIt) {
  ASSERT_TRUE(sfs::exists(kDebianOrthanc)) << "scripts/setup.sh installs Debian's orthanc";
  ASSERT_TRUE(sfs::exists(kLauncher)) << "the build puts the image server into its resources";
  FakeHubFolders dirs;
  // The fake image server is replaced by a link to the real launcher, so the supervisor starts the
  // real server from the same place.
  sfs::remove(dirs.orthanc());
  sfs::create_symlink(kLauncher, dirs.orthanc());

  const std::uint16_t http = test::closed_port();
  // Two free ports are needed, and they must differ, or the server could not open both.
  std::uint16_t dicom = test::closed_port();
  while (dicom == http) dicom = test::closed_port();
  ASSERT_TRUE(http != 0 && dicom != 0);
  const std::string config = dirs.data + "/orthanc-test.json";
  test::write_text(config, nlohmann::json{{"Name", "Tavrin hub test"},
                                          {"StorageDirectory", dirs.data + "/orthanc/db"},
                                          {"IndexDirectory", dirs.data + "/orthanc/db"},
                                          {"HttpPort", http},
                                          {"DicomPort", dicom},
                                          {"DicomAet", "TAVRINHUB"},
                                          {"RemoteAccessAllowed", false},
                                          {"AuthenticationEnabled", false},
                                          {"Plugins", nlohmann::json::array()},
                                          {"SaveJobs", false}}
                               .dump());
  // The fake agent's set-up reports the test configuration as orthanc_config, so the supervisor
  // starts the server with it. The agent state supplies the facility name for the status line.
  FakeHubFolders::control(
      dirs.agent(), {R"(setup.stdout={"ok":true,"orthanc_config":")" + config + R"("}\n)",
                     R"(agent.state={"paired":true,"agent_state":"online","facility":"Ward 3"})"});

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto status = std::make_shared<Guarded<HubStatus>>();
  // The real clock: the stop's grace is the image server's real 5 s.
  SupervisorConfig cfg{dirs.resources, dirs.data, R"({"hub_key":"x"})", std::nullopt, stop,
                       status,         nullptr,   test::linux_spawner()};
  test::SupervisorThread supervisor(std::move(cfg));

  // It answers on its HTTP port, as the configuration named it.
  std::optional<nlohmann::json> system;
  // Up to 60 s for the server to answer; on failure, its log is printed to show why.
  ASSERT_TRUE(
      test::eventually([&] { return (system = json_at(http, "/system")).has_value(); }, 60s))
      << test::read_text(dirs.data + "/logs/hub-orthanc.log");
  EXPECT_EQ((*system)["Name"], "Tavrin hub test");
  EXPECT_EQ((*system)["DicomPort"], dicom);
  const std::string pid = test::read_text(dirs.pid_file("orthanc"));
  ASSERT_FALSE(pid.empty());
  // The pid file names the started process, and its executable resolves to Debian's Orthanc, so
  // the launcher ran the installed server.
  EXPECT_EQ(sfs::read_symlink("/proc/" + pid + "/exe"), kDebianOrthanc);

  // A DICOM file, made here, sent with storescu, is stored.
  const std::string bmp = dirs.root + "/tiny.bmp";
  const std::string dcm = dirs.root + "/tiny.dcm";
  test::write_text(bmp, tiny_bmp());
  const auto made =
      run_tool("/usr/bin/img2dcm", {"-i", "BMP", "-k", "PatientID=TAVRIN-TEST", bmp, dcm});
  ASSERT_TRUE(made && made->success()) << (made ? made->err : made.error());
  const auto sent =
      run_tool("/usr/bin/storescu", {"-aec", "TAVRINHUB", "127.0.0.1", std::to_string(dicom), dcm});
  ASSERT_TRUE(sent && sent->success()) << (sent ? sent->err : sent.error());
  const auto patients = json_at(http, "/patients");
  // One patient, with the PatientID set by img2dcm, shows the file sent over DICOM was stored.
  ASSERT_TRUE(patients && patients->size() == 1u) << (patients ? patients->dump() : "no answer");
  const auto patient = json_at(http, "/patients/" + (*patients)[0].get<std::string>());
  ASSERT_TRUE(patient);
  EXPECT_EQ((*patient)["MainDicomTags"]["PatientID"], "TAVRIN-TEST");
  EXPECT_EQ((*json_at(http, "/statistics"))["CountInstances"], 1);

  // The status line says it runs.
  EXPECT_TRUE(test::eventually([&] {
    const HubStatus s = status->get();
    return s.agent_running && s.orthanc_running &&
           hub_status_line(s) == "Machines hub: running · connected to Ward 3";
  })) << hub_status_line(status->get());

  // The stop ends it within its grace, by its own exit on SIGTERM.
  const auto before = std::chrono::steady_clock::now();
  // Setting the shared stop flag asks the supervisor to stop. Joining waits until it has stopped
  // its children.
  stop->store(true);
  supervisor.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_FALSE(http_get(http, "/system"));
  // No process still mentions the test root, so none of the started children is left running.
  EXPECT_TRUE(test::processes_mentioning(dirs.root).empty());
  EXPECT_FALSE(status->get().orthanc_running);
}

}  // namespace
}  // namespace tavrin::hub
