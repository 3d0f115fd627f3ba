// [[expect]] of a board file: what a boot of the board must show, checked by bootsim --check.
// Each entry names one kind by its key (exit_status, image, variable, pcr, smbios, mtrr, rule,
// fault) and takes that kind's keys only.
#include <cstring>

#include "platform/boards/board_file_reader.h"
#include "platform/core/rules.h"
#include "platform/text/guid_names.h"

namespace emu::board_file {

namespace {

constexpr const char* kExpectKeys[] = {"exit_status", "image", "outcome",   "action", "variable", "guid",
                                       "present",     "hex",   "pcr",       "bank",   "smbios",   "field",
                                       "value",       "mtrr",  "processor", "type",   "rule",     "fault"};

struct ExpectKind {
  const char* key;
  std::initializer_list<const char*> keys;  // the keys it takes besides its own
};
const ExpectKind kKinds[] = {
    {"exit_status", {}},      {"image", {"outcome", "action"}}, {"variable", {"guid", "present", "hex"}},
    {"pcr", {"bank", "hex"}}, {"smbios", {"field", "value"}},   {"mtrr", {"processor", "type"}},
    {"rule", {"present"}},    {"fault", {"present"}},
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void ReadExpectations(const Table& root, Board& b) {
  // What a file expects describes that board: a base board's expectations are not its own.
  b.expectations.clear();
  for (const Table& t : root.Tables("expect", kExpectKeys)) {
    const ExpectKind* kind = nullptr;
    for (const ExpectKind& k : kKinds)
      if (t.Has(k.key)) {
        if (kind != nullptr) t.Fail(k.key, std::string("one expectation a table: ") + kind->key + " and " + k.key);
        kind = &k;
      }
    if (kind == nullptr)
      t.source().Fail(&t.table(), t.prefix(),
                      "needs one of exit_status, image, variable, pcr, smbios, mtrr, rule, fault");
    for (const char* key : kExpectKeys)
      if (t.Has(key) && std::strcmp(key, kind->key) != 0 &&
          std::none_of(kind->keys.begin(), kind->keys.end(), [&](const char* k) { return std::strcmp(k, key) == 0; }))
        t.Fail(key, std::string("an expectation of ") + kind->key + " takes no " + key);
    BoardExpectation e;
    e.file = t.source().file;
    e.line = LineOf(t.Node(kind->key));
    e.kind = kind->key;
    e.present = t.Bool("present").value_or(true);
    const std::string k = kind->key;
    if (k == "exit_status") {
      e.number = static_cast<uint64_t>(*t.Int("exit_status", 0, 5));
    } else if (k == "image") {
      e.subject = t.String("image").value();
      if (e.subject.empty()) t.Fail("image", "names an image by its label or device path");
      e.value = t.String("outcome").value_or("");
      e.action = t.String("action").value_or("");
      if (e.value.empty() && e.action.empty()) t.Fail("image", "needs an outcome or an action");
      if (!e.value.empty() && e.value != "admitted" && e.value != "deferred" && e.value != "refused")
        t.Fail("outcome", "must be \"admitted\", \"deferred\" or \"refused\"");
    } else if (k == "variable") {
      e.subject = t.String("variable").value();
      if (e.subject.empty()) t.Fail("variable", "missing a name");
      e.guid = GuidText(t.Guid("guid").value_or(published::EFI_GLOBAL_VARIABLE));
      if (auto hex = t.Hex("hex")) {
        if (!e.present) t.Fail("hex", "an absent variable has no bytes");
        static const char kDigits[] = "0123456789abcdef";
        for (uint8_t byte : *hex) e.value += kDigits[byte >> 4], e.value += kDigits[byte & 0xF];
      }
    } else if (k == "pcr") {
      e.number = static_cast<uint64_t>(*t.Int("pcr", 0, 23));
      static const struct {
        const char* name;
        const char* report;
        size_t size;
      } kBanks[] = {
          {"SHA-1", "sha1", 20}, {"SHA-256", "sha256", 32}, {"SHA-384", "sha384", 48}, {"SHA-512", "sha512", 64}};
      const std::string bank = t.String("bank").value_or("SHA-256");
      const auto* found =
          std::find_if(std::begin(kBanks), std::end(kBanks), [&](const auto& k) { return bank == k.name; });
      if (found == std::end(kBanks)) t.Fail("bank", "must be \"SHA-1\", \"SHA-256\", \"SHA-384\" or \"SHA-512\"");
      e.subject = found->report;
      auto hex = t.Hex("hex");
      if (!hex) t.Fail("hex", "missing: the PCR's value");
      if (hex->size() != found->size)
        t.Fail("hex", "a " + bank + " PCR holds " + std::to_string(found->size) + " bytes");
      e.value = Lower(*t.String("hex"));
      std::erase_if(e.value, [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); });
    } else if (k == "smbios") {
      e.number = static_cast<uint64_t>(*t.Int("smbios", 0, 255));
      e.subject = t.String("field").value_or("");
      if (e.subject.empty()) t.Fail("field", "missing: the field's name as the report names it");
      const toml::node* v = t.Node("value");
      if (v == nullptr) t.Fail("value", "missing");
      if (v->is_integer())
        e.value = std::to_string(v->as_integer()->get());
      else if (v->is_string())
        e.value = v->as_string()->get();
      else
        t.Fail("value", "must be an integer or a string");
    } else if (k == "mtrr") {
      e.number = *t.Address("mtrr");
      e.processor = static_cast<uint64_t>(t.Int("processor", 0, 255).value_or(0));
      e.value = t.String("type").value_or("");
      if (e.value != "UC" && e.value != "WC" && e.value != "WT" && e.value != "WP" && e.value != "WB")
        t.Fail("type", "must be UC, WC, WT, WP or WB");
    } else if (k == "rule") {
      e.subject = t.String("rule").value();
      if (FindRule(e.subject) == nullptr) t.Fail("rule", "no rule \"" + e.subject + "\" (bootsim --rules lists them)");
    } else if (k == "fault") {
      e.subject = t.String("fault").value();
    }
    b.expectations.push_back(e);
  }
}

void PrintExpectations(Printer& printer, Board& b) {
  if (b.expectations.empty()) {
    NoEntries(printer, "[[expect]]", kExpectKeys, "What a boot of this board must show (bootsim --check).");
    return;
  }
  bool first = true;
  for (const BoardExpectation& e : b.expectations) {
    Section s(printer, "[[expect]]", "expect", kExpectKeys,
              first ? "What a boot of this board must show (bootsim --check)." : "");
    first = false;
    const std::string& k = e.kind;
    if (k == "exit_status") s.Set("exit_status", Dec(static_cast<int64_t>(e.number)));
    if (k == "image") {
      s.Set("image", Quote(e.subject));
      if (!e.value.empty()) s.Set("outcome", Quote(e.value));
      if (!e.action.empty()) s.Set("action", Quote(e.action));
    }
    if (k == "variable") {
      s.Set("variable", Quote(e.subject));
      std::string guid = e.guid.size() > 2 ? e.guid.substr(1, e.guid.size() - 2) : e.guid;
      s.Set("guid", Quote(Lower(guid)));
      if (!e.present) s.Set("present", "false");
      if (!e.value.empty()) s.Set("hex", Quote(e.value));
    }
    if (k == "pcr") {
      s.Set("pcr", Dec(static_cast<int64_t>(e.number)));
      const std::string bank = e.subject == "sha1" ? "SHA-1" : "SHA-" + e.subject.substr(3);
      s.Set("bank", Quote(bank));
      s.Set("hex", Quote(e.value));
    }
    if (k == "smbios") {
      s.Set("smbios", Dec(static_cast<int64_t>(e.number)));
      s.Set("field", Quote(e.subject));
      const bool number = !e.value.empty() && std::all_of(e.value.begin(), e.value.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '-';
      });
      s.Set("value", number ? e.value : Quote(e.value));
    }
    if (k == "mtrr") {
      s.Set("mtrr", Hex(e.number));
      s.Set("processor", Dec(static_cast<int64_t>(e.processor)));
      s.Set("type", Quote(e.value));
    }
    if (k == "rule" || k == "fault") {
      s.Set(k.c_str(), Quote(e.subject));
      s.Set("present", Bool(e.present));
    }
    s.RestElsewhere();  // the keys of the other kinds
  }
}

}  // namespace emu::board_file
