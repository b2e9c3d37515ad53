/*
 * Checks download naming and bookkeeping. download_file_name keeps the last path part, drops
 * control and reserved characters, strips leading dots and spaces, replaces invalid UTF-8 and cuts
 * long names on a character boundary. unique_download_path tries the name, then "stem (n).ext" for
 * n from 1 to 9999, skipping files on disk and paths reserved in PendingDownloads, and then uses
 * the process id. start_download checks the source URL against the shell's policy and reserves a
 * path. finish_download releases the oldest reservation of that URL and returns the final path.
 * download_dialog builds the English and Bengali messages.
 */
#include "core/downloads.h"

#include <gtest/gtest.h>

#include "core/state/white_space.h"
#include "temp_home.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace tavrin {
namespace {

TEST(Downloads, FileNameCleanUp) {
  struct Case {
    std::string proposed, want;
  };
  // "../../x?.pdf" keeps the last part and drops '?'. A backslash also splits the path, while ':'
  // '*' '<' '>' '|' '"' are dropped. Leading dots and spaces go and trailing spaces are trimmed,
  // but a trailing dot stays. Controls and Unicode spaces at the ends go, and 0xff becomes U+FFFD.
  // The cut counts 180 characters, not bytes, so 200 'a' plus ".pdf" loses its extension.
  const Case cases[] = {
      {"../../x?.pdf", "x.pdf"},
      {"/tmp/dl/ .hidden ", "hidden"},
      {"report.", "report."},
      {"...", "download"},
      {" . . ", "download"},
      // The steps run again while they leave a hidden name; a space the cut leaves at the end
      // stays.
      {". .x", "x"},
      {" . .. .bashrc", "bashrc"},
      {std::string(179, 'a') + " b.pdf", std::string(179, 'a') + " "},
      {" . " + std::string(179, 'a') + " b.pdf", std::string(179, 'a') + " "},
      {"", "download"},
      {"a\\b\\c:d*e<f>g|h\"i.txt", "cdefghi.txt"},
      {"\x01tab\tname\x7f\u0085.csv", "tabname.csv"},
      {"\u3000রিপোর্ট.pdf\u00A0", "রিপোর্ট.pdf"},
      {"bad\xff.pdf", "bad\uFFFD.pdf"},
      {std::string(200, 'a') + ".pdf", std::string(180, 'a')},
      {std::string(179, 'a') + "অ.pdf", std::string(179, 'a') + "অ"},
  };
  for (const Case& k : cases) EXPECT_EQ(download_file_name(k.proposed), k.want) << k.proposed;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The numbered names a unique path tries, all taken, so that the next one is the longest.
PendingDownloads all_numbers_taken(const std::string& dir, const std::string& name) {
  PendingDownloads pending;
  const auto dot = name.rfind('.');
  // A dot at position 0 is not an extension, matching ".profile (1)".
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  // Folder and name are joined by a NUL, which no path contains, to key the family of
  // reservations.
  const std::string family = dir + '\0' + name;
  pending.reserve("u", {dir + "/" + name, family, 0});
  // Reserving 1 to 9999 leaves unique_download_path only its process-id fallback.
  for (int n = 1; n <= 9999; ++n)
    pending.reserve("u", {dir + "/" + stem + " (" + std::to_string(n) + ")" + ext, family, n});
  return pending;
}

// A Linux name holds 255 bytes: long names in scripts of more than one byte a character are
// cut on a character boundary, keep their extension and leave room for a number.
TEST(Downloads, LongNamesFitTheFileSystem) {
  test::TempHome home;
  struct Case {
    std::string proposed;
    bool keeps_pdf;  // within the 180 characters
  };
  // 70 four-byte emoji plus ".pdf" are 74 characters but 284 bytes, so the byte cut must still
  // keep ".pdf". 200 'é' plus ".pdf" are 204 characters, so the 180-character cut drops it.
  const Case cases[] = {
      {repeat("\u00e9", 200) + ".pdf", false}, {repeat("\U0001F600", 70) + ".pdf", true},
      {repeat("\u0915", 180) + ".pdf", false}, {repeat("\u0995\u09BE", 45) + ".pdf", true},
      {repeat("\u00e9", 150) + ".pdf", true},  {repeat("\u0995", 100) + ".tar.gz", true},
      {"a." + repeat("\u00e9", 170), false},
  };
  for (const Case& c : cases) {
    const std::string name = download_file_name(c.proposed);
    // 245 bytes leave room under the 255-byte limit for a number suffix.
    EXPECT_LE(name.size(), 245u) << name;
    EXPECT_EQ(name.ends_with(".pdf") || name.ends_with(".gz"), c.keeps_pdf) << name;
    // utf8_with_replacement changes the text only if a cut split a character.
    EXPECT_EQ(utf8_with_replacement(name), name) << "cut on a character boundary";
    EXPECT_EQ(download_file_name(name), name) << "a cut name is clean as it is";
    // It lands, also with the longest number a unique name can get.
    ASSERT_TRUE(fs::write_file(fs::join(home.path(), name), "x")) << name;
    // Writing the name first proves the filesystem takes it. With every number reserved, last is
    // the fallback name, which must land too.
    const std::string last =
        unique_download_path(all_numbers_taken(home.path(), name), home.path(), name);
    EXPECT_TRUE(fs::write_file(last, "x")) << last;
  }
}

TEST(Downloads, UniquePathsCountPendingDownloads) {
  test::TempHome home;
  const std::string dir = home.path();
  PendingDownloads pending;
  // With nothing reserved and nothing on disk, the name is used as is.
  EXPECT_EQ(unique_download_path(pending, dir, "report.pdf"), dir + "/report.pdf");
  // A reservation alone makes the path taken.
  pending.reserve("https://a/1", {dir + "/report.pdf"});
  EXPECT_EQ(unique_download_path(pending, dir, "report.pdf"), dir + "/report (1).pdf");
  pending = PendingDownloads();
  ASSERT_TRUE(fs::write_file(dir + "/report.pdf", "x"));
  ASSERT_TRUE(fs::write_file(dir + "/report (1).pdf", "x"));
  // Files on disk count too: the plain name and (1) are taken, so (2) follows.
  EXPECT_EQ(unique_download_path(pending, dir, "report.pdf"), dir + "/report (2).pdf");
  ASSERT_TRUE(fs::write_file(dir + "/README", "x"));
  // Without an extension, the number goes at the end.
  EXPECT_EQ(unique_download_path(pending, dir, "README"), dir + "/README (1)");
  ASSERT_TRUE(fs::write_file(dir + "/.profile", "x"));
  EXPECT_EQ(unique_download_path(pending, dir, ".profile"), dir + "/.profile (1)");
  ASSERT_TRUE(fs::write_file(dir + "/a.tar.gz", "x"));
  // Only the last dot starts the extension.
  EXPECT_EQ(unique_download_path(pending, dir, "a.tar.gz"), dir + "/a.tar (1).gz");
}

TEST(Downloads, AllNumbersTakenFallsBackToTheProcessId) {
  test::TempHome home;
  PendingDownloads pending;
  pending.reserve("u", {home.path() + "/f.txt"});
  for (int n = 1; n <= 9999; ++n)
    pending.reserve("u", {home.path() + "/f (" + std::to_string(n) + ").txt"});
  // The process id takes the number's place.
  EXPECT_EQ(unique_download_path(pending, home.path(), "f.txt"),
            home.path() + "/f (" + std::to_string(::getpid()) + ").txt");
}

void with_portal(Shell& s) {
  // Allows one portal origin for pages, and one storage host with a path prefix for documents.
  s.policy.allowed_origins = {url::parse("https://hospital.tavrin.net")->origin()};
  s.policy.document_hosts = {"store-a.tavrin.net"};
  s.policy.document_path_prefix = "/storage/v1/object/";
}

TEST(Downloads, NamesStayUniqueWhileDownloadsStartAndFinish) {
  test::TempHome home;
  const std::string dir = home.path();
  Shell s;
  with_portal(s);
  // Each i is its own blob URL on the allowed origin, so each start is a separate download.
  const auto url = [](int i) { return "blob:https://hospital.tavrin.net/" + std::to_string(i); };
  const auto start = [&](int i, const char* name) {
    return start_download(s, test::system_home(), url(i), name, dir).value_or("refused");
  };
  const auto numbered = [&](int n) { return dir + "/report (" + std::to_string(n) + ").pdf"; };
  EXPECT_EQ(start(0, "report.pdf"), dir + "/report.pdf");
  // Starts 1 to 49 take (1) to (49) while the earlier reservations stay.
  for (int i = 1; i < 50; ++i) EXPECT_EQ(start(i, "report.pdf"), numbered(i));
  // A finished number is free again; the first free one wins.
  EXPECT_EQ(finish_download(s, url(9), std::nullopt), numbered(9));
  EXPECT_EQ(start(100, "report.pdf"), numbered(9));
  // Numbers taken on disk or by a download of that very name are passed over.
  ASSERT_TRUE(fs::write_file(numbered(50), "x"));
  // (50) is on disk, but "report (51).pdf" is free as proposed, so it is taken as is.
  EXPECT_EQ(start(101, "report (51).pdf"), numbered(51));
  // (50) on disk and (51), reserved by a download of another proposed name, are both skipped.
  EXPECT_EQ(start(102, "report.pdf"), numbered(52));
  // The name itself, once finished, is the first free one again.
  EXPECT_EQ(finish_download(s, url(0), std::nullopt), dir + "/report.pdf");
  EXPECT_EQ(start(103, "report.pdf"), dir + "/report.pdf");
  for (const int i : {100, 101, 102, 103}) EXPECT_TRUE(finish_download(s, url(i), std::nullopt));
  for (int i = 1; i < 50; ++i) {
    if (i == 9) continue;
    EXPECT_EQ(finish_download(s, url(i), std::nullopt), numbered(i));
  }
  // Every finished URL is forgotten, and nothing stays reserved.
  s.downloads.with([](PendingDownloads& p) { EXPECT_TRUE(p.empty()); });
  EXPECT_EQ(start(104, "report.pdf"), dir + "/report.pdf");
  EXPECT_EQ(finish_download(s, url(104), std::nullopt), dir + "/report.pdf");
  // A second finish of the same URL finds nothing.
  EXPECT_EQ(finish_download(s, url(104), std::nullopt), std::nullopt);
}

// Allowed sources are https and blob on the portal origin, blob on the app's own scheme, the
// storage host under the prefix, and data URLs.
TEST(Downloads, SourceRule) {
  Shell s;
  with_portal(s);
  for (const char* ok :
       {"https://hospital.tavrin.net/export.csv", "blob:https://hospital.tavrin.net/8c1d",
        "blob:tavrin-app://localhost/0b7e",
        "https://store-a.tavrin.net/storage/v1/object/sign/x.pdf?token=t", "data:text/plain,hello"})
    EXPECT_TRUE(download_source_ok(s.policy, *url::parse(ok))) << ok;
  // http to the portal host differs in scheme from the allowed origin. The app's own scheme is
  // allowed only inside a blob URL.
  for (const char* no :
       {"https://evil.example/x", "blob:https://evil.example/1",
        "tavrin-app://localhost/index.html", "file:///etc/passwd", "http://hospital.tavrin.net/x"})
    EXPECT_FALSE(download_source_ok(s.policy, *url::parse(no))) << no;
}

TEST(Downloads, StartReservesAndFinishTakesInOrder) {
  test::TempHome home;
  Shell s;
  with_portal(s);
  const std::string u = "https://hospital.tavrin.net/report.pdf";
  const std::string dl = home.path() + "/dl";
  // The proposed path is cut to its file name and placed in the given folder.
  auto first = start_download(s, test::system_home(), u, "/tmp/report.pdf", dl);
  // Both starts share the URL; each holds its own reservation.
  auto second = start_download(s, test::system_home(), u, "report.pdf", dl);
  EXPECT_EQ(first, dl + "/report.pdf");
  EXPECT_EQ(second, dl + "/report (1).pdf");
  EXPECT_FALSE(start_download(s, test::system_home(), "https://evil.example/r.pdf", "r.pdf", dl));
  EXPECT_FALSE(start_download(s, test::system_home(), "not a url", "r.pdf", dl));
  // Finishes of one URL return its reservations in start order.
  EXPECT_EQ(finish_download(s, u, std::nullopt), first);
  // A finish given a path returns that path instead of the reserved one.
  EXPECT_EQ(finish_download(s, u, std::string("/elsewhere/r.pdf")), "/elsewhere/r.pdf");
  EXPECT_EQ(finish_download(s, u, std::nullopt), std::nullopt);
  // Without a system folder the home's Downloads is used and created.
  auto fallback = start_download(s, test::system_home(), u, "a.txt", std::nullopt);
  EXPECT_EQ(fallback, home.path() + "/Downloads/a.txt");
}

TEST(Downloads, DialogTexts) {
  const DownloadDialog ok = download_dialog(true, std::string("/home/u/Downloads/r (1).pdf"));
  EXPECT_EQ(ok.title, "Download complete");
  // The message names only the last path part, in curly quotes, then the Bengali text after a
  // blank line.
  EXPECT_EQ(ok.message,
            "\u201Cr (1).pdf\u201D was saved to your Downloads folder.\n\n"
            "ফাইলটি আপনার ডাউনলোড ফোল্ডারে সংরক্ষণ করা হয়েছে।");
  EXPECT_EQ(ok.buttons, (std::vector<std::string>{"OK", "Show in Folder"}));
  // A failure with no path names "The file" and offers only OK.
  const DownloadDialog bad = download_dialog(false, std::nullopt);
  EXPECT_EQ(bad.title, "Download didn\u2019t finish");
  EXPECT_EQ(bad.message,
            "\u201CThe file\u201D could not be saved. Please try again.\n\n"
            "ডাউনলোড সম্পূর্ণ হয়নি। অনুগ্রহ করে আবার চেষ্টা করুন।");
  EXPECT_EQ(bad.buttons, std::vector<std::string>{"OK"});
}

}  // namespace
}  // namespace tavrin
