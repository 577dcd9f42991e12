// DecodeYAML: yaml-cpp parses the first document into a small node tree of ours; the tree is
// then decoded onto Config with YAML 1.1 resolution and type errors collected in document order.
#include "config/yaml_decode.h"

#include <yaml-cpp/anchor.h>
#include <yaml-cpp/emitterstyle.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "config/settings.h"
#include "config/yaml_scalar.h"

namespace corvane::config {
namespace {

// A configuration is a handful of levels deep; anything far deeper is hostile, and capping it
// well below yaml-cpp's own recursion guard keeps our tree and its parser's stack small.
constexpr std::size_t kMaxDepth = 64;

// Aliases let a small document name the same subtree many times; values reached through an
// alias count against this budget so that repeated aliases cannot multiply the decoding work.
constexpr std::size_t kMaxAliasedValues = 10000;

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

enum class Kind { kNull, kScalar, kSequence, kMapping, kAlias };

struct Node {
  Kind kind = Kind::kNull;
  // As yaml-cpp reports it: "?" for a plain scalar or an untagged collection, "!" for a quoted
  // or block scalar, otherwise the explicit tag, resolved against the document's directives.
  std::string tag;
  std::string text;
  int line = 0;                       // 1-based
  std::vector<const Node*> children;  // a mapping holds key, value, key, value, ...
  const Node* target = nullptr;       // what an alias stands for
  std::string anchor;
  // A collection whose end has not been seen yet: an alias to it would make it contain itself.
  bool open = false;
};

int LineOf(const YAML::Mark& mark) { return mark.line + 1; }

// Receives yaml-cpp's events for one document and assembles them into nodes it owns.
class TreeBuilder final : public YAML::EventHandler {
 public:
  const Node* root() const { return root_; }
  bool SawDocument() const { return sawDocument_; }

  void OnDocumentStart(const YAML::Mark&) override { sawDocument_ = true; }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add(mark, Kind::kNull, "?", anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw YAML::ParserException(mark, YAML::ErrorMsg::UNKNOWN_ANCHOR);
    // A document that contains itself has no finite value.
    if (it->second->open) {
      throw YAML::ParserException(
          mark, "alias *" + it->second->anchor + " refers to a node that contains it");
    }
    Node& node = add(mark, Kind::kAlias, "", YAML::NullAnchor);
    node.target = it->second;
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    add(mark, Kind::kScalar, tag, anchor).text = value;
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, Kind::kSequence, tag, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, Kind::kMapping, tag, anchor);
  }
  void OnMapEnd() override { close(); }

  void OnAnchor(const YAML::Mark&, const std::string& name) override { pendingAnchor_ = name; }

 private:
  Node& add(const YAML::Mark& mark, Kind kind, const std::string& tag, YAML::anchor_t anchor) {
    Node& node = arena_.emplace_back();
    node.kind = kind;
    node.tag = tag;
    node.line = LineOf(mark);
    if (anchor != YAML::NullAnchor) {
      node.anchor = std::move(pendingAnchor_);
      pendingAnchor_.clear();
      anchors_[anchor] = &node;
    }
    if (stack_.empty()) {
      if (root_ == nullptr) root_ = &node;
    } else {
      stack_.back()->children.push_back(&node);
    }
    return node;
  }

  void open(const YAML::Mark& mark, Kind kind, const std::string& tag, YAML::anchor_t anchor) {
    if (stack_.size() >= kMaxDepth) {
      throw YAML::ParserException(
          mark, "document nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Node& node = add(mark, kind, tag, anchor);
    node.open = true;
    stack_.push_back(&node);
  }

  void close() {
    if (stack_.empty()) return;
    stack_.back()->open = false;
    stack_.pop_back();
  }

  std::deque<Node> arena_;  // a deque never moves its elements, so node pointers stay valid
  std::vector<Node*> stack_;
  std::map<YAML::anchor_t, Node*> anchors_;
  std::string pendingAnchor_;
  const Node* root_ = nullptr;
  bool sawDocument_ = false;
};

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kCoreTagPrefix)) {
    return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
  }
  return std::string(tag);
}

// The tag a node stands for once YAML 1.1 resolution has been applied.
std::string ResolvedTag(const Node& node) {
  switch (node.kind) {
    case Kind::kNull: return "!!null";
    case Kind::kScalar:
      if (node.tag == "?") return std::string(ResolvePlainScalar(node.text));
      if (node.tag == "!") return "!!str";
      return ShortTag(node.tag);
    case Kind::kSequence: return node.tag == "?" || node.tag == "!" ? "!!seq" : ShortTag(node.tag);
    case Kind::kMapping: return node.tag == "?" || node.tag == "!" ? "!!map" : ShortTag(node.tag);
    case Kind::kAlias: break;
  }
  return "";
}

bool IsNull(const Node& node) {
  return node.kind == Kind::kNull || (node.kind == Kind::kScalar && ResolvedTag(node) == "!!null");
}

// A value in an error line: longer than 10 code points is cut to its first 7 and "...".
std::string Excerpt(std::string_view text) {
  std::size_t code_points = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (continuation) continue;
    if (code_points == 7) cut = i;
    ++code_points;
  }
  if (code_points <= 10) return std::string(text);
  return std::string(text.substr(0, cut)) + "...";
}

std::string LineText(int line) {
  char buf[16];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, line);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

constexpr std::string_view kOidcClients = "oidc.clients";

using TextField = std::string;
using ListField = std::vector<std::string>;

// What a null section or document leaves in a setting: empty text, an empty list, false, auto.
void ClearSetting(const Setting& setting, Config& config, WrittenTexts& written) {
  std::visit(
      [&](const auto& value) {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, ParsedValue>) {
          written[setting.key].clear();
        } else if constexpr (!std::is_same_v<Value, OwnReader>) {
          value.field(config) = {};
        } else if (setting.key == kOidcClients) {
          config.Oidc.Clients.clear();
        }
      },
      setting.value);
}

// The settings the file writes under `section`, in the table's order.
std::vector<const Setting*> SettingsOf(std::string_view section) {
  std::vector<const Setting*> settings;
  for (const Setting& setting : Settings()) {
    if (setting.Section() == section && !setting.Field().empty()) settings.push_back(&setting);
  }
  return settings;
}

// A node reached by the walk, and whether the way to it passed through an alias.
struct Reached {
  const Node* node = nullptr;  // nullptr once the alias budget is spent: the walk stops
  bool aliased = false;
};

// Walks the tree onto a Config. It descends at most seven levels (document, section, field,
// list element; access adds rule, allow; oidc.clients adds client, allow), so even a tree whose
// aliases share subtrees is visited in bounded depth.
class Decoder {
 public:
  Decoder(WrittenTexts& written, std::vector<std::string>* warnings)
      : written_(written), warnings_(warnings) {}

  // Decodes the document rooted at `root` (null for an empty document).
  Status DecodeDocument(const Node* root, Config& config) {
    const Reached doc = enter(root, false);
    if (doc.node == nullptr || IsNull(*doc.node)) {
      if (!budgetExceeded_) ClearAll(config);
    } else if (doc.node->kind != Kind::kMapping) {
      TypeError(*doc.node, "Config");
    } else {
      ForEachPair(doc, [&](std::string_view key, Reached value) {
        if (key == "access") {
          DecodeAccess(value, config.Access);
          return;
        }
        for (const SectionName& section : Sections()) {
          if (section.name != key) continue;
          DecodeSection(value, section, config);
          return;
        }
        std::vector<std::string_view> known;
        known.reserve(Sections().size());
        for (const SectionName& section : Sections()) known.push_back(section.name);
        IgnoredKey("", key, known);
      });
    }
    if (budgetExceeded_) {
      return Fail(
          "yaml: aliases expand to more than " + std::to_string(kMaxAliasedValues) + " values",
          ErrorKind::kMalformed);
    }
    if (!errors_.empty()) return std::unexpected(MakeError(errors_, ErrorKind::kMismatch));
    if (!strict_error_.empty()) return Fail(strict_error_, ErrorKind::kMismatch);
    return {};
  }

 private:
  void ClearAll(Config& config) {
    for (const Setting& setting : Settings()) {
      if (!setting.Field().empty()) ClearSetting(setting, config, written_);
    }
    config.Access = {};
  }

  // Ignored, as the configuration's rule is, but said: a misspelt "require_aproval" would
  // otherwise leave approval on without a word.
  void IgnoredKey(std::string_view section, std::string_view key,
                  const std::vector<std::string_view>& known) {
    if (warnings_ == nullptr) return;
    const std::string prefix = section.empty() ? "" : std::string(section) + ".";
    // Keys are names, not values: shown whole unless absurdly long.
    const std::string shown =
        key.size() <= 64 ? std::string(key) : std::string(key.substr(0, 61)) + "...";
    std::string text = "Unknown configuration key " + prefix + shown + " (line " +
                       LineText(key_line_) + ") is ignored";
    if (const std::string_view closest = ClosestKey(key, known); !closest.empty()) {
      text += "; did you mean " + prefix + std::string(closest) + "?";
    }
    warnings_->push_back(std::move(text));
  }

  // The rest of the file ignores unknown keys; here a misspelt key would silently widen
  // who gets through, so the first one stops start-up.
  void UnknownKey(Reached value, std::string_view where, std::string_view key,
                  std::string_view want) {
    if (!strict_error_.empty()) return;
    strict_error_ = "yaml: line " + LineText(value.node == nullptr ? 0 : value.node->line) +
                    ": unknown key \"" + Excerpt(key) + "\" in " + std::string(where) + ": want " +
                    std::string(want);
  }

  void DecodeAccess(Reached value, AccessConfig& out) {
    const Reached at = enter(value.node, value.aliased);
    if (at.node == nullptr) return;
    if (IsNull(*at.node)) {
      out = {};
      return;
    }
    if (at.node->kind != Kind::kMapping) {
      TypeError(*at.node, "AccessConfig");
      return;
    }
    out.Configured = true;
    ForEachPair(at, [&](std::string_view key, Reached field_value) {
      if (key == "default") {
        DecodeField(field_value, out.Default);
      } else if (key == "rules") {
        DecodeRules(field_value, out.Rules);
      } else {
        UnknownKey(field_value, "access", key, "default or rules");
      }
    });
  }

  void DecodeRules(Reached value, std::vector<AccessRuleConfig>& out) {
    const std::optional<Reached> list = EnterList(value, out, "list of AccessRule");
    if (!list) return;
    const Reached at = *list;
    std::vector<AccessRuleConfig> rules;
    for (const Node* child : at.node->children) {
      const Reached element = enter(child, at.aliased);
      if (element.node == nullptr) return;
      if (element.node->kind != Kind::kMapping) {
        TypeError(*element.node, "AccessRule");
        continue;
      }
      const std::string where = "access.rules[" + std::to_string(rules.size()) + "]";
      AccessRuleConfig& rule = rules.emplace_back();
      ForEachPair(element, [&](std::string_view key, Reached field_value) {
        if (key == "hosts") {
          DecodeField(field_value, rule.Hosts);
        } else if (key == "paths") {
          DecodeField(field_value, rule.Paths);
        } else if (key == "methods") {
          DecodeField(field_value, rule.Methods);
        } else if (key == "policy") {
          DecodeField(field_value, rule.Policy);
        } else if (key == "allow") {
          DecodeAllow(field_value, where + ".allow", rule.HasAllow, rule.AllowGroups,
                      rule.AllowEmails);
        } else {
          UnknownKey(field_value, where, key, "hosts, paths, methods, allow or policy");
        }
      });
    }
    out = std::move(rules);
  }

  // The allow form of the access rules, which oidc.clients shares.
  void DecodeAllow(Reached value, const std::string& where, bool& has_allow, ListField& groups,
                   ListField& emails) {
    const Reached at = enter(value.node, value.aliased);
    if (at.node == nullptr) return;
    has_allow = true;
    if (IsNull(*at.node)) return;
    if (at.node->kind != Kind::kMapping) {
      TypeError(*at.node, "AccessAllow");
      return;
    }
    const bool strict = !strict_where_.empty();
    ForEachPair(at, [&](std::string_view key, Reached field_value) {
      if (strict) strict_where_ = where + "." + std::string(key);
      if (key == "groups") {
        DecodeField(field_value, groups);
      } else if (key == "emails") {
        DecodeField(field_value, emails);
      } else {
        UnknownKey(field_value, where, key, "groups or emails");
      }
    });
  }

  // Strict as the access section, for the same reason: a misspelt key would register an app
  // otherwise than meant. A wrong type stops the start too, in one line naming the key.
  void DecodeClients(Reached value, std::vector<OidcClientConfig>& out) {
    strict_where_ = kOidcClients;
    const std::optional<Reached> list = EnterList(value, out, "list of OidcClient");
    if (list) {
      std::vector<OidcClientConfig> clients;
      const std::vector<const Node*>& children = list->node->children;
      for (std::size_t i = 0; i < children.size(); ++i) {
        const Reached element = enter(children[i], list->aliased);
        if (element.node == nullptr) break;
        const std::string where = std::string(kOidcClients) + "[" + std::to_string(i) + "]";
        strict_where_ = where;
        if (element.node->kind != Kind::kMapping) {
          TypeError(*element.node, "OidcClient");
          continue;
        }
        DecodeClient(element, where, clients.emplace_back());
      }
      out = std::move(clients);
    }
    strict_where_.clear();
  }

  void DecodeClient(Reached element, const std::string& where, OidcClientConfig& client) {
    ForEachPair(element, [&](std::string_view key, Reached field_value) {
      strict_where_ = where + "." + std::string(key);
      if (key == "client_id") {
        DecodeField(field_value, client.ClientID);
      } else if (key == "name") {
        DecodeField(field_value, client.Name);
      } else if (key == "redirect_uris") {
        DecodeField(field_value, client.RedirectURIs);
      } else if (key == "post_logout_redirect_uris") {
        DecodeField(field_value, client.PostLogoutRedirectURIs);
      } else if (key == "public") {
        DecodeField(field_value, client.Public);
      } else if (key == "secret_file") {
        DecodeField(field_value, client.SecretFile);
      } else if (key == "token_endpoint_auth_method") {
        DecodeField(field_value, client.TokenEndpointAuthMethod);
      } else if (key == "scopes") {
        client.HasScopes = true;
        DecodeField(field_value, client.Scopes);
      } else if (key == "allow") {
        DecodeAllow(field_value, where + ".allow", client.HasAllow, client.AllowGroups,
                    client.AllowEmails);
      } else if (key == "consent") {
        DecodeField(field_value, client.Consent);
      } else if (key == "require_pkce") {
        bool required = false;
        DecodeField(field_value, required);
        client.RequirePKCE = required;
      } else if (key == "signing_alg") {
        DecodeField(field_value, client.SigningAlg);
      } else if (key == "offline_access") {
        DecodeField(field_value, client.OfflineAccess);
      } else {
        UnknownKey(field_value, where, key,
                   "client_id, name, redirect_uris, post_logout_redirect_uris, public, "
                   "secret_file, token_endpoint_auth_method, scopes, allow, consent, "
                   "require_pkce, signing_alg or offline_access");
      }
    });
  }

  // Follows an alias, and charges the budget for every value reached through one.
  Reached enter(const Node* node, bool aliased) {
    if (node == nullptr || budgetExceeded_) return {};
    if (node->kind == Kind::kAlias) {
      node = node->target;
      aliased = true;
    }
    if (aliased && ++aliasedValues_ > kMaxAliasedValues) {
      budgetExceeded_ = true;
      return {};
    }
    return {node, aliased};
  }

  // Calls visit(key text, value) for each pair whose key is a scalar; any other key cannot
  // name a section or field and is ignored like an unknown one.
  template <typename Visit>
  void ForEachPair(Reached mapping, Visit visit) {
    const std::vector<const Node*>& children = mapping.node->children;
    for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
      const Reached key = enter(children[i], mapping.aliased);
      if (key.node == nullptr) return;
      if (key.node->kind != Kind::kScalar) continue;
      key_line_ = key.node->line;
      visit(key.node->text, Reached{children[i + 1], mapping.aliased});
    }
  }

  void DecodeSection(Reached value, const SectionName& section, Config& config) {
    const Reached at = enter(value.node, value.aliased);
    if (at.node == nullptr) return;
    const std::vector<const Setting*> settings = SettingsOf(section.name);
    if (IsNull(*at.node)) {
      for (const Setting* setting : settings) ClearSetting(*setting, config, written_);
      return;
    }
    if (at.node->kind != Kind::kMapping) {
      TypeError(*at.node, section.type_name);
      return;
    }
    ForEachPair(at, [&](std::string_view key, Reached field_value) {
      for (const Setting* setting : settings) {
        if (setting->Field() != key) continue;
        std::visit([&](const auto& held) { DecodeSetting(field_value, *setting, held, config); },
                   setting->value);
        return;
      }
      std::vector<std::string_view> known;
      known.reserve(settings.size());
      for (const Setting* setting : settings) known.push_back(setting->Field());
      IgnoredKey(section.name, key, known);
    });
  }

  // Text, list, boolean and auto-or-boolean settings go straight onto the record.
  template <typename Held>
  void DecodeSetting(Reached value, const Setting&, const Held& held, Config& config) {
    DecodeField(value, held.field(config));
  }
  // Kept as text: Load parses it once the environment has had its say.
  void DecodeSetting(Reached value, const Setting& setting, const ParsedValue&, Config&) {
    const Reached at = enter(value.node, value.aliased);
    if (at.node == nullptr) return;
    // The walk has already charged the alias budget for this node.
    std::string text;
    DecodeField(Reached{at.node, false}, text);
    if (at.node->kind == Kind::kNull || at.node->kind == Kind::kScalar) {
      written_[setting.key] = std::move(text);
    }
  }
  void DecodeSetting(Reached value, const Setting& setting, const OwnReader&, Config& config) {
    if (setting.key == kOidcClients) DecodeClients(value, config.Oidc.Clients);
  }

  void DecodeField(Reached value, TextField& out) {
    const Reached at = enter(value.node, value.aliased);
    if (at.node == nullptr) return;
    if (IsNull(*at.node)) {
      out.clear();
    } else if (at.node->kind == Kind::kScalar) {
      out = at.node->text;
    } else {
      TypeError(*at.node, "string");
    }
  }

  void DecodeField(Reached value, bool& out) {
    const Reached at = enter(value.node, value.aliased);
    if (at.node == nullptr) return;
    if (IsNull(*at.node)) {
      out = false;
      return;
    }
    // Only an unquoted spelling (or one tagged !!bool) is a boolean; "true" in quotes is text.
    if (at.node->kind == Kind::kScalar && ResolvedTag(*at.node) == "!!bool") {
      if (const std::optional<bool> parsed = ParseYAMLBool(at.node->text)) {
        out = *parsed;
        return;
      }
    }
    TypeError(*at.node, "bool");
  }

  // A boolean as for the other switches, or the word auto (quoted or not): it is text anyway.
  void DecodeField(Reached value, CookieSecureMode& out) {
    const Reached at = enter(value.node, value.aliased);
    if (at.node == nullptr) return;
    if (IsNull(*at.node)) {
      out = CookieSecureMode::kAuto;
      return;
    }
    if (at.node->kind == Kind::kScalar) {
      const std::string tag = ResolvedTag(*at.node);
      if (tag == "!!str" && at.node->text == "auto") {
        out = CookieSecureMode::kAuto;
        return;
      }
      if (tag == "!!bool") {
        if (const std::optional<bool> parsed = ParseYAMLBool(at.node->text)) {
          out = *parsed ? CookieSecureMode::kAlways : CookieSecureMode::kNever;
          return;
        }
      }
    }
    TypeError(*at.node, "auto or bool");
  }

  // The sequence a list field holds; nothing when the walk stopped, when it is null (`out` is
  // emptied) or when it is no sequence (an error naming `target`).
  template <typename List>
  std::optional<Reached> EnterList(Reached value, List& out, std::string_view target) {
    const Reached at = enter(value.node, value.aliased);
    if (at.node == nullptr) return std::nullopt;
    if (IsNull(*at.node)) {
      out.clear();
      return std::nullopt;
    }
    if (at.node->kind != Kind::kSequence) {
      TypeError(*at.node, target);
      return std::nullopt;
    }
    return at;
  }

  void DecodeField(Reached value, ListField& out) {
    const std::optional<Reached> list = EnterList(value, out, "list of string");
    if (!list) return;
    const Reached at = *list;
    ListField items;
    items.reserve(at.node->children.size());
    for (const Node* child : at.node->children) {
      const Reached element = enter(child, at.aliased);
      if (element.node == nullptr) return;
      if (IsNull(*element.node)) {
        items.emplace_back();
      } else if (element.node->kind == Kind::kScalar) {
        items.push_back(element.node->text);
      } else {
        TypeError(*element.node, "string");
      }
    }
    out = std::move(items);
  }

  void TypeError(const Node& node, std::string_view target) {
    std::string mismatch = "cannot unmarshal " + ResolvedTag(node);
    if (node.kind == Kind::kScalar) mismatch += " `" + Excerpt(node.text) + "`";
    mismatch += " into ";
    mismatch += target;
    if (!strict_where_.empty()) {
      if (strict_error_.empty()) {
        strict_error_ =
            "yaml: line " + LineText(node.line) + ": " + strict_where_ + ": " + mismatch;
      }
      return;
    }
    if (errors_.empty()) errors_ = "yaml: unmarshal errors:";
    errors_ += "\n  line ";
    errors_ += LineText(node.line);
    errors_ += ": ";
    errors_ += mismatch;
  }

  WrittenTexts& written_;
  std::vector<std::string>* warnings_;
  int key_line_ = 0;  // of the key ForEachPair is visiting
  std::string errors_;
  // The first error of a strict section; reported when no other type error is.
  std::string strict_error_;
  // Where a strict section's decoding is ("oidc.clients[0].public"); empty elsewhere.
  std::string strict_where_;
  std::size_t aliasedValues_ = 0;
  bool budgetExceeded_ = false;
};

Error SyntaxError(const YAML::Exception& e) {
  std::string text = "yaml: ";
  if (!e.mark.is_null() && e.mark.line >= 0) text += "line " + LineText(LineOf(e.mark)) + ": ";
  text += e.msg.empty() ? "unknown problem parsing YAML content" : e.msg;
  return MakeError(std::move(text), ErrorKind::kMalformed);
}

}  // namespace

std::string_view ClosestKey(std::string_view key, const std::vector<std::string_view>& known) {
  const auto folded = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c == '-' ? '_' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  };
  const std::string wanted = folded(key);
  // Optimal string alignment: insertions, deletions, substitutions and swaps of neighbours.
  const auto distance = [](const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j) {
        const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[a.size()][b.size()];
  };
  // A key of hundreds of letters is no misspelling of a setting's name.
  if (wanted.size() > 64) return {};
  const std::size_t limit = wanted.size() <= 3 ? 1 : 2;
  std::string_view best;
  std::size_t best_distance = limit + 1;
  for (const std::string_view candidate : known) {
    const std::size_t d = distance(wanted, folded(candidate));
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

Status DecodeYAML(std::string_view document, Config& config, std::vector<std::string>* warnings) {
  WrittenTexts written;
  return DecodeYAML(document, config, written, warnings);
}

Status DecodeYAML(std::string_view document, Config& config, WrittenTexts& written,
                  std::vector<std::string>* warnings) {
  try {
    std::istringstream in{std::string(document)};
    YAML::Parser parser(in);
    TreeBuilder builder;
    // Only the first document of a stream is configuration; the rest is left unread.
    parser.HandleNextDocument(builder);
    if (!builder.SawDocument()) return {};
    return Decoder(written, warnings).DecodeDocument(builder.root(), config);
  } catch (const YAML::Exception& e) {
    return std::unexpected(SyntaxError(e));
  } catch (...) {
    return Fail("yaml: unknown problem parsing YAML content", ErrorKind::kMalformed);
  }
}

}  // namespace corvane::config
