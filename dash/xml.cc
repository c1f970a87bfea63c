/*
 * Parses XML text into an XmlElement tree by recursive descent over one string view. ParseXml
 * clears *error and runs Reader::Document, which skips the prolog, reads the root through Element
 * (which recurses for each child), then allows only comments, processing instructions and space
 * after it. All reading advances one shared position pos_, and Fail keeps only the first reason,
 * tagged with that byte position. Element names and attribute keys lose their prefix, while end
 * tags are matched against the full prefixed name.
 */
#include "dash/xml.h"

#include <cstdint>

namespace zorvane {

// Linear scan where the first pair with an equal key wins; Element refuses repeated local names
// anyway.
const std::string* XmlElement::Attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Only the first child of that local name is returned; later siblings of the same name need a walk
// over `children`.
const XmlElement* XmlElement::Child(std::string_view key) const {
  for (const XmlElement& c : children) {
    if (c.name == key) return &c;
  }
  return nullptr;
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes from 0x80 up are accepted one by one, so UTF-8 names pass without being decoded.
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.' || u >= 0x80;
}

// Keeps what follows the last colon: "a:b:c" gives "c", and a name without a colon is returned
// whole.
std::string_view LocalName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Encodes code point `c` as one to four UTF-8 bytes; Decode passes only values up to 0x10FFFF
// outside the surrogates. For example, 0xE9 gives 0xC3 then 0xA9.
void AppendUtf8(std::uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

class Reader {
 public:
  Reader(std::string_view text, std::string* error) : s_(text), error_(error) {}

  std::optional<XmlElement> Document() {
    // The byte bound is checked before anything is read, so an oversized document fails at byte 0.
    if (s_.size() > kXmlMaxBytes) return Fail("the document is larger than 8 MiB");
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    if (!Misc()) return std::nullopt;
    if (pos_ >= s_.size() || s_[pos_] != '<') return Fail("no root element");
    XmlElement root;
    if (!Element(&root, 1)) return std::nullopt;
    if (!Misc()) return std::nullopt;
    if (pos_ != s_.size()) return Fail("text after the root element");
    return root;
  }

 private:
  // Returns nullopt_t so that optional-returning callers can return it directly; a later failure
  // never overwrites the first reason.
  std::nullopt_t Fail(const std::string& why) {
    if (error_->empty()) *error_ = why + " (at byte " + std::to_string(pos_) + ")";
    return std::nullopt;
  }
  bool Failed(const std::string& why) {
    Fail(why);
    return false;
  }
  bool StartsWith(std::string_view what) const { return s_.substr(pos_, what.size()) == what; }
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  // Skips past `end`; false when it never comes.
  bool SkipPast(std::string_view end) {
    const std::size_t at = s_.find(end, pos_);
    if (at == std::string_view::npos) return false;
    pos_ = at + end.size();
    return true;
  }

  // Space, comments and processing instructions around the root element.
  bool Misc() {
    for (;;) {
      SkipSpace();
      if (StartsWith("<?")) {
        if (!SkipPast("?>")) return Failed("an unterminated processing instruction");
      } else if (StartsWith("<!--")) {
        pos_ += 4;
        if (!SkipPast("-->")) return Failed("an unterminated comment");
      } else if (StartsWith("<!")) {
        return Failed("a document type declaration (not accepted)");
      } else {
        return true;
      }
    }
  }

  bool Name(std::string* out) {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) {
      // The check runs before each step, so a 256-byte name passes and the 257th byte fails.
      if (pos_ - start >= kXmlMaxName) return Failed("a name longer than 256 bytes");
      ++pos_;
    }
    if (pos_ == start) return Failed("a name expected");
    *out = std::string(s_.substr(start, pos_ - start));
    return true;
  }

  // Character data up to `stop` (exclusive) with its references replaced.
  bool Decode(std::string_view raw, std::string* out) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out->push_back(raw[i]);
        continue;
      }
      const std::size_t semi = raw.find(';', i);
      // A reference may hold at most 11 bytes between '&' and ';'. Both "&#x41;" and "&#65;"
      // become A.
      if (semi == std::string_view::npos || semi - i > 12) return Failed("a bad reference");
      const std::string_view ref = raw.substr(i + 1, semi - i - 1);
      i = semi;
      if (ref == "lt")
        out->push_back('<');
      else if (ref == "gt")
        out->push_back('>');
      else if (ref == "amp")
        out->push_back('&');
      else if (ref == "quot")
        out->push_back('"');
      else if (ref == "apos")
        out->push_back('\'');
      else if (ref.size() >= 2 && ref[0] == '#') {
        // Only a lowercase 'x' marks hex, so "&#X41;" fails on the 'X', and "&#x;" fails for
        // having zero digits.
        const bool hex = ref[1] == 'x';
        std::uint32_t c = 0;
        std::size_t digits = 0;
        for (std::size_t k = hex ? 2 : 1; k < ref.size(); ++k, ++digits) {
          const char d = ref[k];
          int v;
          if (d >= '0' && d <= '9')
            v = d - '0';
          else if (hex && d >= 'a' && d <= 'f')
            v = d - 'a' + 10;
          else if (hex && d >= 'A' && d <= 'F')
            v = d - 'A' + 10;
          else
            return Failed("a bad character reference");
          c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
          // Checking after every digit keeps c from overflowing, because before each multiply it
          // is at most 0x10FFFF.
          if (c > 0x10FFFF) return Failed("a bad character reference");
        }
        // XML's characters: no control characters but tab and line ends.
        if (digits == 0 || (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
          return Failed("a bad character reference");
        }
        AppendUtf8(c, out);
      } else {
        return Failed("an entity that is not predefined");
      }
    }
    return true;
  }

  bool Element(XmlElement* e, std::size_t depth) {
    // depth is 1 for the root, so 32 nested levels pass; elements_ counts across the whole
    // document, not per subtree.
    if (depth > kXmlMaxDepth) return Failed("elements nested deeper than 32");
    if (++elements_ > kXmlMaxElements) return Failed("more than 250000 elements");
    // Callers leave pos_ on the '<' that opens this element.
    ++pos_;  // '<'
    std::string qname;
    if (!Name(&qname)) return false;
    e->name = std::string(LocalName(qname));
    for (;;) {
      const std::size_t before = pos_;
      SkipSpace();
      if (pos_ >= s_.size()) return Failed("an unterminated tag");
      if (StartsWith("/>")) {
        pos_ += 2;
        return true;
      }
      if (s_[pos_] == '>') {
        ++pos_;
        break;
      }
      // When no space was skipped since the last name or value, another attribute cannot start, so
      // "<a x='1'y='2'>" fails here.
      if (pos_ == before) return Failed("space expected between attributes");
      std::string key;
      if (!Name(&key)) return false;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '=') return Failed("'=' expected");
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) {
        return Failed("a quoted value expected");
      }
      const char quote = s_[pos_++];
      // The value ends at the next quote of the same kind, so the other kind of quote may appear
      // inside it.
      const std::size_t end = s_.find(quote, pos_);
      if (end == std::string_view::npos) return Failed("an unterminated value");
      const std::string_view raw = s_.substr(pos_, end - pos_);
      if (raw.find('<') != std::string_view::npos) return Failed("'<' in a value");
      // The count is checked before decoding and covers stored attributes only; namespace
      // declarations pass this check but are never stored.
      if (e->attributes.size() >= kXmlMaxAttributes) return Failed("more than 64 attributes");
      std::string value;
      if (!Decode(raw, &value)) return false;
      pos_ = end + 1;
      const std::string local(LocalName(key));
      // Namespace declarations say nothing the reader needs.
      if (key == "xmlns" || key.rfind("xmlns:", 0) == 0) continue;
      // Duplicates are judged by local name, so "a:x" and "b:x" on one element fail.
      if (e->Attribute(local) != nullptr) return Failed("an attribute given twice");
      e->attributes.emplace_back(local, std::move(value));
    }
    // Content up to the matching end tag.
    for (;;) {
      const std::size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) return Failed("an element without its end tag");
      // Text between markup is decoded and appended, so text split by children or comments is
      // joined in document order.
      if (!Decode(s_.substr(pos_, lt - pos_), &e->text)) return false;
      pos_ = lt;
      if (StartsWith("</")) {
        pos_ += 2;
        std::string end;
        if (!Name(&end)) return false;
        // The end tag is compared with the full prefixed name, not the stored local one.
        if (end != qname) return Failed("an end tag that does not match");
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '>') return Failed("'>' expected");
        ++pos_;
        return true;
      }
      if (StartsWith("<!--")) {
        pos_ += 4;
        if (!SkipPast("-->")) return Failed("an unterminated comment");
      } else if (StartsWith("<![CDATA[")) {
        pos_ += 9;
        const std::size_t end = s_.find("]]>", pos_);
        if (end == std::string_view::npos) return Failed("an unterminated CDATA section");
        // CDATA content is appended as it is, without decoding references.
        e->text.append(s_.substr(pos_, end - pos_));
        pos_ = end + 3;
      } else if (StartsWith("<?")) {
        if (!SkipPast("?>")) return Failed("an unterminated processing instruction");
      } else if (StartsWith("<!")) {
        return Failed("a declaration inside an element");
      } else {
        // The child is appended before it is read. back() stays valid because nothing else joins
        // this vector until the recursive call returns.
        e->children.emplace_back();
        if (!Element(&e->children.back(), depth + 1)) return false;
      }
    }
  }

  std::string_view s_;
  std::string* error_;
  std::size_t pos_ = 0;
  std::size_t elements_ = 0;
};

}  // namespace

std::optional<XmlElement> ParseXml(std::string_view text, std::string* error) {
  // Clearing comes first because Fail writes only into an empty *error.
  error->clear();
  return Reader(text, error).Document();
}

}  // namespace zorvane
