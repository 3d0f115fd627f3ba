#include "platform/report/artifact_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/boot/export_file.h"
#include "platform/boot/platform.h"
#include "platform/core/variable_store.h"
#include "platform/core/core.h"
#include "platform/machine/machine.h"
#include "platform/report/boot_chart.h"
#include "platform/report/boot_report.h"
#include "platform/report/report_document.h"
#include "platform/text/guid_names.h"
#include "platform/report/report_page.h"

namespace emu {

namespace {

bool WriteFile(const std::filesystem::path& path, const std::string& bytes, std::string* error) {
  return WriteExportFile(path.string(), bytes.data(), bytes.size(), error);
}

// The directory that holds `path` (the current one for a bare name).
std::filesystem::path ParentOf(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// The first directory at or above `path` that is there: where a new file or directory at `path`
// would be created. False with `error` when that is no directory or cannot be written.
bool CreatableBelowExisting(const std::filesystem::path& path, const std::string& what, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path at = ParentOf(path);
  while (!fs::exists(at, ec) && at.has_relative_path() && at != ParentOf(at)) at = ParentOf(at);
  if (!fs::is_directory(at, ec)) {
    *error = "cannot write " + what + ": " + at.string() + ": " + std::strerror(ENOTDIR);
    return false;
  }
  if (access(at.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write " + what + ": " + at.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// The files an earlier export in `root` wrote, as its manifest lists them (plain relative paths
// only, as an export writes them); nullopt when `root` holds no manifest.
std::optional<std::set<std::string>> EarlierExport(const std::filesystem::path& root) {
  std::ifstream manifest(root / kExportManifest);
  if (!manifest) return std::nullopt;
  std::set<std::string> files;
  for (std::string line; std::getline(manifest, line);)
    if (!line.empty() && line[0] != '/' && line.find("..") == std::string::npos) files.insert(line);
  return files;
}

// The directory `directory` names, without trailing slashes: "out/" is "out".
std::filesystem::path TargetOf(const std::string& directory) {
  std::string d = directory;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return std::filesystem::path(d);
}

// Lists every file under `root` in its manifest.
bool WriteManifest(const std::filesystem::path& root, const std::set<std::string>& others, std::string* error) {
  namespace fs = std::filesystem;
  std::string list;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_regular_file() && !others.count(relative)) list += relative + "\n";
  }
  if (ec) {
    *error = "cannot list " + root.string() + ": " + ec.message();
    return false;
  }
  return WriteExportFile((root / kExportManifest).string(), list.data(), list.size(), error);
}

// Brings the files of others in the earlier export `root` into the new one at `staging`, as hard
// links (copies where a link cannot be made); `others` receives their relative paths. False
// when the new export writes where one of them is: the user's file is not overwritten.
bool KeepFilesOfOthers(const std::filesystem::path& root, const std::set<std::string>& earlier,
                       const std::filesystem::path& staging, std::set<std::string>* others, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (relative == kExportManifest || earlier.count(relative)) continue;
    const fs::path to = staging / relative;
    const fs::file_status status = it->symlink_status();
    const fs::file_status there = fs::symlink_status(to, ec);
    ec.clear();  // not there: nothing in the way
    if (fs::is_directory(status)) {
      if (fs::is_directory(there)) continue;
      if (fs::exists(there)) {
        *error = (root / relative).string() +
                 " is a directory that is no part of the earlier export, and the new "
                 "export writes a file there; move it away";
        return false;
      }
      fs::create_directory(to, ec);
      if (ec) break;
      continue;
    }
    if (fs::exists(there)) {
      *error = (root / relative).string() + " is no part of the earlier export, and the new export writes " +
               (fs::is_directory(there) ? "a directory" : "a file") + " there; move it away";
      return false;
    }
    if (fs::is_symlink(status))
      fs::copy_symlink(it->path(), to, ec);
    else
      fs::create_hard_link(it->path(), to, ec);
    if (ec) {
      ec.clear();
      fs::copy(it->path(), to, fs::copy_options::copy_symlinks, ec);
    }
    if (ec) break;
    others->insert(relative);
  }
  if (ec) {
    *error = "cannot keep the files of " + root.string() + " that are no part of the earlier export: " + ec.message();
    return false;
  }
  return true;
}

// Puts the complete export at `staging` in the place of `target`: renamed there when `target`
// is new; exchanged with it in one step when it is there (then the earlier export, now at
// `staging`, is removed).
bool PutInPlace(const std::filesystem::path& staging, const std::filesystem::path& target, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target))) {
    if (std::rename(staging.c_str(), target.c_str()) == 0) return true;
  } else if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(staging, ec);  // the earlier export; what cannot be removed of it is no harm
    return true;
  } else if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the exchange: the earlier export steps aside, the new one takes its
    // place, and the earlier one comes back when that fails.
    const fs::path aside = staging.string() + ".earlier";
    if (std::rename(target.c_str(), aside.c_str()) == 0) {
      if (std::rename(staging.c_str(), target.c_str()) == 0) {
        fs::remove_all(aside, ec);
        return true;
      }
      const int reason = errno;
      (void)std::rename(aside.c_str(), target.c_str());
      errno = reason;
    }
  }
  *error = "cannot put the export in place at " + target.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool CheckExportDirectory(const std::string& directory, std::string* error) {
  namespace fs = std::filesystem;
  if (directory.empty()) {
    *error = "the export directory is empty";
    return false;
  }
  const fs::path root = TargetOf(directory);
  std::error_code ec;
  if (!fs::exists(root, ec)) return CreatableBelowExisting(root, root.string(), error);
  if (!fs::is_directory(root, ec)) {
    *error = root.string() + " is not a directory";
    return false;
  }
  const fs::path canonical = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (ec || !canonical.has_relative_path()) {
    *error = root.string() + " cannot be replaced by an export; name a directory below it";
    return false;
  }
  if (!fs::is_empty(root, ec) && !EarlierExport(root)) {
    *error = root.string() + " is not empty and holds no earlier export; choose an empty or new directory";
    return false;
  }
  // The new export is made beside it and exchanged with it.
  return CreatableBelowExisting(canonical, root.string(), error);
}

bool CheckExportFile(const std::string& path, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (path.empty()) {
    *error = "the file name is empty";
    return false;
  }
  if (fs::is_directory(path, ec)) {
    *error = "cannot write " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  const fs::path parent = ParentOf(path);
  if (!fs::is_directory(parent, ec)) {
    *error = "cannot write " + path + ": " + parent.string() + ": " +
             std::strerror(fs::exists(parent, ec) ? ENOTDIR : ENOENT);
    return false;
  }
  if (access(parent.c_str(), W_OK | X_OK) != 0 || (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0)) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

std::string PostCodesText(Platform& platform) {
  std::string text;
  char line[96];
  for (const MachineOutput& o : platform.GetMachine().Outputs()) {
    // Virtual time in seconds, right-aligned in 14 columns with nanosecond digits: 1500000000 ns
    // prints as 1.500000000 after three spaces.
    std::snprintf(line, sizeof line, "%14.9f  ", o.timeNs / 1e9);
    text += line;
    if (o.kind == OutputKind::kPostCode) {
      std::snprintf(line, sizeof line, "POST 0x%04X\n", o.postCode);
      text += line;
    } else {
      // Trailing line ends are dropped because a line end is added below; without this a message
      // that ends in one would leave a blank line.
      std::string t = o.message.text;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      text += o.message.malformed ? "TRACE (malformed: " + o.message.problem + ")\n" : "TRACE " + t + "\n";
    }
  }
  return text;
}

// Writes every artifact of the boot into `root`, a new empty directory.
bool WriteArtifacts(Platform& platform, const nlohmann::json& report, const std::filesystem::path& root,
                    std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(root / "variables", ec);
  if (ec) {
    *error = "cannot create " + (root / "variables").string() + ": " + ec.message();
    return false;
  }
  for (const Variable& v : platform.GetCore().Variables().All()) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v.attributes >> (8 * i)) & 0xFF);
    bytes.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
    if (!WriteFile(root / "variables" / EfivarfsName(v.name, v.guid), bytes, error)) return false;
  }
  if (!WriteFile(root / "post-codes.txt", PostCodesText(platform), error)) return false;
  for (const ReportContributor& c : platform.GetBoard().reports)
    if (c.exportTo && !c.exportTo(platform, root.string(), error)) return false;
  // The pictures: the boot chart of the last boot and, of several, one of every boot; the page that
  // holds them with the memory picture, the report and what changed from boot to boot.
  const std::vector<nlohmann::json> boots = BootsOf(report);
  if (!boots.empty() && !WriteFile(root / "boot.svg", RenderBootChart(boots.back()), error)) return false;
  for (size_t i = 0; boots.size() > 1 && i < boots.size(); ++i)
    if (!WriteFile(root / ("boot-" + std::to_string(i + 1) + ".svg"), RenderBootChart(boots[i]), error)) return false;
  if (!WriteFile(root / "report.html", RenderReportPage(report, &platform.GetBoard()), error)) return false;
  const nlohmann::json document = IsReportDocument(report) ? report : ReportDocument(boots);
  return WriteFile(root / "report.json", document.dump(2) + "\n", error);
}

}  // namespace

bool ExportBootArtifacts(Platform& platform, const nlohmann::json& report, const std::string& directory,
                         std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!CheckExportDirectory(directory, error)) return false;
  const fs::path target = TargetOf(directory);
  const bool replacing = fs::exists(target, ec);
  // The new export is made beside the target, on the same file system, so that it can be renamed.
  const fs::path beside = replacing ? fs::weakly_canonical(fs::absolute(target), ec) : target;
  // The folders above a new target that are not there yet: made now, removed again on failure.
  fs::path created;
  for (fs::path p = ParentOf(beside); !fs::exists(p, ec) && p != ParentOf(p); p = ParentOf(p)) created = p;
  fs::create_directories(ParentOf(beside), ec);
  if (ec) {
    *error = "cannot create " + ParentOf(beside).string() + ": " + ec.message();
    if (!created.empty()) fs::remove_all(created, ec);
    return false;
  }
  std::string pattern = (ParentOf(beside) / ("." + beside.filename().string() + ".export-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a directory beside " + target.string() + ": " + std::strerror(errno);
    if (!created.empty()) fs::remove_all(created, ec);
    return false;
  }
  const fs::path staging(pattern);
  // mkdtemp makes the directory private; the export gets the permissions of the one it replaces,
  // or those of a directory made as usual.
  const mode_t mask = umask(0);
  umask(mask);
  fs::permissions(staging, replacing ? fs::status(target, ec).permissions() : static_cast<fs::perms>(0777 & ~mask), ec);
  std::set<std::string> others;
  const bool ok = WriteArtifacts(platform, report, staging, error) &&
                  (!replacing || KeepFilesOfOthers(target, EarlierExport(target).value_or(std::set<std::string>{}),
                                                   staging, &others, error)) &&
                  WriteManifest(staging, others, error) && PutInPlace(staging, replacing ? beside : target, error);
  if (!ok) {
    fs::remove_all(staging, ec);
    if (!created.empty()) fs::remove_all(created, ec);
    // The user knows the export by the name given, not by the directory it was made in.
    for (size_t at; (at = error->find(staging.string())) != std::string::npos;)
      error->replace(at, staging.string().size(), target.string());
  }
  return ok;
}

}  // namespace emu
