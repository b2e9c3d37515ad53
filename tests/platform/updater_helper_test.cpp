// The program's side of the update helper: the messages both sides write and read, and an
// updater whose helper is missing, dies, hangs or answers wrongly, which must end in the
// updater's ordinary error, quickly, and never take what the helper says on trust.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "https_server.h"
#include "shell/linux/updater.h"
#include "shell/linux/updater_helper.h"
#include "shell/linux/updater_protocol.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;
namespace proto = updater_protocol;
using proto::Answer;
using proto::Request;

constexpr std::string_view kIdentifier = "net.tavrin.desktop.test";
// Only its form counts here: nothing below is signed.
const std::string kKey(152, 'A');

// A minisign public key setting (Base64 of the .pub file) of a key no one holds.
std::string real_key_setting() {
  // A minisign key layout: the algorithm tag "Ed", an 8-byte key id (its hex, 0101010101010101, is
  // repeated in the comment line), then the 32-byte key. This is encoded once for the .pub key
  // line, and the whole .pub text is encoded again for the setting.
  std::string raw = "Ed" + std::string(8, '\x01') + std::string(32, '\x02');
  gchar* line = g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size());
  const std::string pub =
      "untrusted comment: minisign public key 0101010101010101\n" + std::string(line) + "\n";
  // g_base64_encode returns newly allocated strings, so each is freed once it has been copied into
  // a std::string.
  g_free(line);
  gchar* setting = g_base64_encode(reinterpret_cast<const guchar*>(pub.data()), pub.size());
  std::string out = setting;
  g_free(setting);
  return out;
}

// Fields in order: version, current_version, notes, pub_date (absent), url, signature. With
// version 2.0.0 above the 1.0.0 every updater here runs, an https URL and a signature, it passes
// the updater's checks; each altered copy in the helper cases breaks one of them.
Release a_release() {
  return {"2.0.0",
          "1.0.0",
          "line one\nline two",
          std::nullopt,
          "https://127.0.0.1/app.tar.gz",
          "untrusted comment: x\nRUQ\ntrusted comment: t\nZZ\n"};
}

// Permissions are set after writing so that the mode does not depend on the umask; the default
// 0644 is what makes the "not executable" helper fail.
void write_file(const fs::path& p, std::string_view data, fs::perms mode = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  fs::permissions(p, mode);
}

TEST(UpdaterProtocol, RequestsAndAnswersReadBackAsWritten) {
  Request check{Request::Kind::kCheck,
                {"https://h/latest.json", kKey, std::string(kIdentifier)},
                "1.0.0",
                {},
                {},
                std::nullopt};
  // Written and read back; read reports its error text when it fails.
  auto read = proto::read_request(proto::write_request(check));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->kind, Request::Kind::kCheck);
  EXPECT_EQ(read->settings.endpoint, "https://h/latest.json");
  EXPECT_EQ(read->running_version, "1.0.0");
  // An absent CA file stays absent and does not come back as an empty string.
  EXPECT_FALSE(read->extra_ca_file);

  Request install = check;
  install.kind = Request::Kind::kInstall;
  install.target = {"/opt/tavrin test", "bin/tavrin-test"};
  install.release = a_release();
  // The length is given as 19 because the literal's NUL would otherwise end the string at "with a
  // NUL ". Notes keep the NUL, while an error containing one is refused in the next test.
  install.release.notes = std::string("with a NUL \0 inside", 19);
  install.extra_ca_file = "/tmp/ca.pem";
  read = proto::read_request(proto::write_request(install));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->target.root, "/opt/tavrin test");
  EXPECT_EQ(read->target.program, "bin/tavrin-test");
  EXPECT_EQ(read->release.notes, install.release.notes);
  EXPECT_EQ(read->release.pub_date, std::nullopt);
  EXPECT_EQ(read->release.signature, install.release.signature);
  EXPECT_EQ(read->extra_ca_file, "/tmp/ca.pem");

  const Answer release{Answer::Kind::kRelease, a_release(), {}};
  // read_answer is told which request the answer is for, so the same text can be accepted for a
  // check and refused for an install.
  const auto answer = proto::read_answer(proto::write_answer(release), Request::Kind::kCheck);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->kind, Answer::Kind::kRelease);
  EXPECT_EQ(answer->release.version, "2.0.0");
  EXPECT_EQ(answer->release.notes, "line one\nline two");
  EXPECT_EQ(answer->release.url, "https://127.0.0.1/app.tar.gz");
  // An answer only to what was asked.
  EXPECT_FALSE(proto::read_answer(proto::write_answer(release), Request::Kind::kInstall));
  EXPECT_FALSE(proto::read_answer(proto::write_answer({Answer::Kind::kInstalled, {}, {}}),
                                  Request::Kind::kCheck));
}

TEST(UpdaterProtocol, AnythingButTheExactFormIsRefused) {
  const std::string head = "tavrin-update 1\nup-to-date\n";
  const std::string err = "tavrin-update 1\nerror\n";
  const std::string release = proto::write_answer({Answer::Kind::kRelease, a_release(), {}});
  auto without = [&](std::string_view field_line, std::size_t value_size) {
    std::string s = release;
    const auto at = s.find(field_line);
    return s.erase(at, field_line.size() + value_size + 1);
  };
  struct Case {
    const char* name;
    std::string text;
  };
  // Fields are written as "name length" on one line, then exactly that many bytes and a line
  // break. A length must be plain decimal digits, with no sign and no leading zero.
  const Case cases[] = {
      {"empty", ""},
      {"another version", "tavrin-update 2\nup-to-date\nend\n"},
      {"no end", head},
      {"no final line break", head + "end"},
      {"something after the end", head + "end\nend\n"},
      {"an unknown kind", "tavrin-update 1\nmaybe\nend\n"},
      {"a request for an answer", "tavrin-update 1\ncheck\nend\n"},
      {"a field the kind has none of", head + "error 1\nx\nend\n"},
      {"a required field missing", err + "end\n"},
      {"a field twice", err + "error 1\nx\nerror 1\ny\nend\n"},
      {"a length too long", err + "error 9\nx\nend\n"},
      {"a length too short", err + "error 1\nxy\nend\n"},
      {"a length with a sign", err + "error +1\nx\nend\n"},
      {"a length with a leading zero", err + "error 01\nx\nend\n"},
      {"a length of many digits", err + "error 99999999999\nx\nend\n"},
      {"no length", err + "error\nx\nend\n"},
      {"a NUL in an error", err + "error 1\n" + std::string(1, '\0') + "\nend\n"},
      {"a release without a url", without("url 28\n", 28)},
      {"a release out of order",
       "tavrin-update 1\nrelease\ncurrent_version 5\n1.0.0\nversion 5\n2.0.0\nurl 1\nx\n"
       "signature 1\nx\nend\n"},
      {"a version that is not UTF-8",
       "tavrin-update 1\nrelease\nversion 2\n\xc3\x28\ncurrent_version 5\n1.0.0\nurl 1\nx\n"
       "signature 1\nx\nend\n"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(proto::read_answer(c.text, Request::Kind::kCheck)) << c.name;
  // The least an up-to-date answer can be: the header line, the kind and "end" with its final line
  // break.
  EXPECT_TRUE(proto::read_answer(head + "end\n", Request::Kind::kCheck));
  // A length of "0" with an empty value is accepted, while "01" is refused above.
  EXPECT_TRUE(proto::read_answer(err + "error 0\n\nend\n", Request::Kind::kCheck));
  EXPECT_FALSE(proto::read_request(""));
  // An answer is refused where a request is read.
  EXPECT_FALSE(proto::read_request(head + "end\n"));
}

class BrokenHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh folder under the system temp folder, removed in TearDown together
    // with every helper written there.
    gchar* d = g_dir_make_tmp("tavrin-helper-XXXXXX", nullptr);
    dir_ = d;
    g_free(d);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A helper that runs `script` with sh in its folder; `answer` lies beside it in the file
  // that $answer names.
  fs::path helper(const std::string& script, const std::string& answer = "") {
    // The counter keeps each helper and its answer file apart when one test writes several.
    const std::string n = std::to_string(++serial_);
    const fs::path p = dir_ / ("helper-" + n);
    write_file(dir_ / ("answer-" + n), answer);
    // $start records the folder the helper was started in before cd moves it beside its files, so
    // that names such as "answer", "request" and "cwd" land in dir_.
    write_file(p,
               "#!/bin/sh\nstart=$(pwd)\ncd \"$(dirname \"$0\")\"\nanswer=answer-" + n + "\n" +
                   script + "\n",
               fs::perms(0755));
    return p;
  }

  HelperUpdater updater(const fs::path& helper_path,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Every updater here runs as 1.0.0 and installs into dir_; `limit` bounds how long the helper
    // may take.
    auto u = HelperUpdater::create(
        {"https://127.0.0.1/latest.json", kKey, std::string(kIdentifier)}, "1.0.0",
        {helper_path, InstallTarget{dir_, "bin/tavrin-test"}, std::nullopt, limit});
    EXPECT_TRUE(u) << u.error();
    return std::move(u).value();
  }

  fs::path dir_;
  int serial_ = 0;
};

TEST_F(BrokenHelperTest, AHelperThatFailsGivesAnErrorQuickly) {
  Release newer = a_release();
  // `newer` carries version 1.0.0, equal to the running version, so it is refused as not newer.
  newer.version = "1.0.0";
  Release other_running = a_release();
  other_running.current_version = "0.1.0";
  Release plain_http = a_release();
  plain_http.url = "http://127.0.0.1/app.tar.gz";
  Release unsigned_release = a_release();
  unsigned_release.signature.clear();
  const auto release_answer = [](const Release& r) {
    return proto::write_answer({Answer::Kind::kRelease, r, {}});
  };
  struct Case {
    const char* name;
    fs::path helper;
    const char* error;
    // Short where the helper hangs; an endless answer ends by its size, which a loaded machine
    // may take longer than that to read.
    std::chrono::milliseconds limit = std::chrono::milliseconds(500);
  };
  const Case cases[] = {
      {"missing", dir_ / "no-such-helper", "no update helper at"},
      {"not executable",
       [&] {
         const fs::path p = dir_ / "plain-file";
         write_file(p, "#!/bin/sh\n");
         return p;
       }(),
       "no update helper at"},
      {"killed", helper("kill -9 $$"), "ended by signal 9"},
      {"a failure status", helper("cat $answer; exit 3", proto::write_answer({})), "status 3"},
      {"silent and hanging", helper("exec sleep 30"), "did not answer within 500 ms"},
      {"hanging once it has answered",
       helper("cat $answer; exec >&-; exec sleep 30", proto::write_answer({})),
       "did not answer within 500 ms"},
      {"endless", helper("exec yes"), "answer is too long", std::chrono::seconds(4)},
      {"garbage", helper("echo hello"), "answer: the message does not start"},
      {"an answer to an install",
       helper("cat $answer", proto::write_answer({Answer::Kind::kInstalled, {}, {}})),
       "unexpected message \"installed\""},
      {"a release that is not newer", helper("cat $answer", release_answer(newer)),
       "is not newer than 1.0.0"},
      {"a release checked for another version",
       helper("cat $answer", release_answer(other_running)), "not 1.0.0"},
      {"a release from a plain http address", helper("cat $answer", release_answer(plain_http)),
       "is not an https URL"},
      {"a release without a signature", helper("cat $answer", release_answer(unsigned_release)),
       "no signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    auto u = updater(c.helper, c.limit);
    const auto checked = u.check();
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
    // Five seconds is well below the helpers' 30-second sleeps, so the updater cannot be waiting
    // them out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
  // The same helpers' errors end an install too.
  EXPECT_FALSE(updater(dir_ / "no-such-helper").download_and_install(a_release()));
  const auto killed = updater(helper("kill -9 $$")).download_and_install(a_release());
  ASSERT_FALSE(killed);
  EXPECT_NE(killed.error().find("signal 9"), std::string::npos) << killed.error();

  // What a sound helper says is what the updater gives.
  const auto offered = updater(helper("cat $answer", release_answer(a_release()))).check();
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->notes, "line one\nline two");
  const auto up_to_date =
      updater(helper("cat $answer", proto::write_answer({Answer::Kind::kUpToDate, {}, {}})))
          .check();
  ASSERT_TRUE(up_to_date) << up_to_date.error();
  // Success with an empty optional means the program is up to date.
  EXPECT_FALSE(*up_to_date);
}

// The helper gets the request on its standard input, in a working folder of no one's, with no
// arguments.
TEST_F(BrokenHelperTest, TheHelperIsGivenTheRequestAlone) {
  // The script keeps its standard input, its starting folder and its argument count in files
  // beside it, then answers that the install is done.
  const fs::path h = helper("cat > request; echo \"$start\" > cwd; echo \"$#\" > args; cat $answer",
                            proto::write_answer({Answer::Kind::kInstalled, {}, {}}));
  ASSERT_TRUE(updater(h).download_and_install(a_release()));
  std::ifstream in(dir_ / "request", std::ios::binary);
  const std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto read = proto::read_request(request);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->kind, Request::Kind::kInstall);
  EXPECT_EQ(read->target.root, dir_);
  EXPECT_EQ(read->release.version, "2.0.0");
  std::string line;
  std::getline(std::ifstream(dir_ / "cwd"), line);
  // $start was taken before the script's cd, so "/" is where the updater started it.
  EXPECT_EQ(line, "/");
  std::getline(std::ifstream(dir_ / "args"), line);
  EXPECT_EQ(line, "0");
}

// The program's own helper: it trusts no other certificate, replaces only its own tree, and
// is found in the program's tree only.
TEST(ProgramUpdateHelper, KeepsToItsOwnTreeAndTheSystemsCertificates) {
  // Path of the shipped helper, supplied to this test as TAVRIN_UPDATE_HELPER.
  const fs::path shipped = TAVRIN_UPDATE_HELPER;
  test::HttpsServer server;
  server.serve("/latest.json", {200, {}, "{}"});
  Request check{Request::Kind::kCheck,
                {server.url("/latest.json"), real_key_setting(), std::string(kIdentifier)},
                "1.0.0",
                {},
                {},
                std::nullopt};
  const HelperRules rules;
  auto answer_of = [&](const Request& r) {
    // The request goes through write_request, answer_request under the default rules, and
    // read_answer for the same kind. On failure an empty Answer is returned, whose error text has
    // no match, so the EXPECT_NE that follows fails as well.
    auto a = proto::read_answer(answer_request(proto::write_request(r), rules), r.kind);
    EXPECT_TRUE(a) << a.error();
    return a ? *a : Answer{};
  };
  Request with_ca = check;
  with_ca.extra_ca_file = server.certificate_file().string();
  // The test server's own certificate offered as an extra CA is refused outright.
  EXPECT_NE(answer_of(with_ca).error.find("trusts no certificate"), std::string::npos);

  // Its own updater, run as the program runs it: the test server is no one it trusts.
  auto u = HelperUpdater::create(check.settings, "1.0.0",
                                 {shipped, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(u) << u.error();
  const auto checked = u->check();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("127.0.0.1"), std::string::npos) << checked.error();
  // The check fails on the server's certificate, so no request ever reached the server.
  EXPECT_TRUE(server.requests().empty());

  Request install = check;
  install.kind = Request::Kind::kInstall;
  install.release = a_release();
  install.target = {"/opt/tavrin-test", "bin/tavrin-test"};
  EXPECT_NE(answer_of(install).error.find("not in an install tree"), std::string::npos)
      << "a helper outside an install tree installs nowhere";
  // The program must be a single name directly in bin/: a bare name, a climb out of bin/, a
  // subfolder and "bin/.." are each refused.
  for (const char* program : {"tavrin-test", "bin/../tavrin-test", "bin/x/tavrin-test", "bin/.."}) {
    install.target.program = program;
    EXPECT_NE(answer_of(install).error.find("is not one in bin/"), std::string::npos) << program;
  }

  // A helper at <tree>/libexec/tavrin-desktop/tavrin-update gives <tree>; any other place gives no
  // tree.
  EXPECT_EQ(tree_of_helper("/opt/t/libexec/tavrin-desktop/tavrin-update").value_or(""), "/opt/t");
  EXPECT_FALSE(tree_of_helper("/opt/t/bin/tavrin-update"));
  EXPECT_FALSE(tree_of_helper("/opt/t/libexec/other/tavrin-update"));
  // A test binary is no install tree: its helper would be the one beside it.
  const auto found = helper_of_running_program();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, fs::read_symlink("/proc/self/exe").parent_path() / "tavrin-update");
}

}  // namespace
}  // namespace tavrin::platform
