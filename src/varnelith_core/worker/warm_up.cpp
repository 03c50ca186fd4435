/*
 * Builds six small sample files in memory, writes them one at a time into a private folder and
 * runs each through convert_in_process and encode_answer, keeping just the number that converted.
 * The folder's name carries the process id, which is how remove_stale_folders later decides
 * whether its owner still runs. The order matters: old folders are swept first, then mkdtemp
 * creates the new one, then a RemovedFolder guard takes charge of deleting it.
 */
#include "varnelith_core/worker/warm_up.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "varnelith_core/worker/conversion_pool.hpp"
#include "varnelith_core/worker/wire.hpp"

namespace vl::core::worker {
namespace {

constexpr std::string_view sentence = "The harbour master logs every ship that enters the bay before noon. ";

// One page of text in a standard font, its cross-reference table computed from the objects.
std::string sample_pdf() {
  const std::string content = "BT /F1 12 Tf 72 720 Td (" + std::string(sentence) + ") Tj 0 -16 Td (" +
                              std::string(sentence) + ") Tj ET";
  // The page refers to the others by number, so position fixes identity: entry i becomes object i
  // + 1. /Length counts the content alone, without the line breaks that surround it.
  const std::array<std::string, 5> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::string xref = "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    char offset[24];
    // Taken before the object is appended, so it is the object's own start: 9 for the first, after
    // the nine-byte header, and 58 for the second. Each entry must be exactly 20 bytes, trailing
    // space included; the buffer also has room for the terminator.
    std::snprintf(offset, sizeof offset, "%010zu 00000 n \n", pdf.size());
    xref += offset;
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref_at = pdf.size();
  return pdf + xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
}

struct Sample {
  std::string_view name;
  std::string bytes;
};

std::array<Sample, 6> samples() {
  const std::string para = std::string(sentence) + std::string(sentence);
  return {{
      {"sample.txt", para + "\n"},
      {"sample.md", "# Notes\n\n" + para + "\n\n- one\n- two\n"},
      {"sample.csv", "ship,hour,berth\nAurora,11:05,3\nKestrel,11:40,1\n"},
      {"sample.html", "<html><head><title>Log</title></head><body><main><h1>Log</h1><p>" + para +
                          "</p><ul><li>one</li></ul></main></body></html>"},
      {"sample.xml", "<?xml version=\"1.0\"?><log><entry hour=\"11\">" + para + "</entry></log>"},
      {"sample.pdf", sample_pdf()},
  }};
}

constexpr std::string_view folder_prefix = "varnelith-warm-";

// Folders of warm-ups whose worker was killed before it could remove them: this user's, named for
// a process that no longer runs.
void remove_stale_folders(const std::filesystem::path& temp) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(folder_prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(folder_prefix.size());
    long pid = 0;
    const auto [after, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // For "varnelith-warm-4711-Ab12Cd" the number is 4711 and parsing stops at the dash. The end
    // is tested before the dash is read, and zero or negative ids are skipped because kill would
    // take them for process groups.
    if (parsed != std::errc() || after == rest.data() + rest.size() || *after != '-' || pid <= 0) continue;
    // Signal 0 delivers nothing and only probes. Any failure but ESRCH, such as EPERM for another
    // user's process, means the id may be in use, so the folder stays.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat status {};
    // lstat does not follow links, so a symbolic link with a matching name is not taken for a
    // directory.
    if (::lstat(it->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) continue;
    // Kept apart from ec, which the loop condition tests: one folder that resists removal must not
    // end the scan.
    std::error_code removing;
    std::filesystem::remove_all(it->path(), removing);
  }
}

// Removes the folder however the warm-up left it.
struct RemovedFolder {
  std::filesystem::path path;
  ~RemovedFolder() {
    std::error_code ec;
    // The error_code overload keeps file-system errors from being thrown out of a destructor,
    // which would terminate the process.
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::size_t warm_up_converters() {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return 0;
  remove_stale_folders(temp);
  // Named for this process, so that a later warm-up can tell a folder left by a killed one.
  std::string pattern = (temp / (std::string(folder_prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return 0;
  // mkdtemp has replaced the X's in place, so pattern now holds the real name. The guard starts
  // only once the folder exists.
  const RemovedFolder folder{pattern};
  std::size_t converted = 0;
  for (const Sample& sample : samples()) {
    const std::filesystem::path path = folder.path / sample.name;
    {
      // The inner block closes the stream, flushing its buffer before the converter opens the
      // file.
      std::ofstream out(path, std::ios::binary);
      out.write(sample.bytes.data(), static_cast<std::streamsize>(sample.bytes.size()));
      if (!out) continue;
    }
    Result<ConvertedDocument> outcome = convert_in_process(path, ConversionOptions{});
    // Counted here because outcome is moved from just below.
    converted += outcome.ok() ? 1 : 0;
    // Encoded as a reply would be, which touches the wire's code as well.
    (void)encode_answer(WorkerAnswer::of(std::move(outcome)));
  }
  return converted;
}

}  // namespace vl::core::worker
