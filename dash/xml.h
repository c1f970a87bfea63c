// A small XML reader for documents a server sends (DASH manifests): it reads
// elements, attributes and text into a tree, and nothing else. No document
// type declaration, no entity beyond the five predefined and character
// references, nothing fetched; every size, count and depth is bounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane {

inline constexpr std::size_t kXmlMaxBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kXmlMaxDepth = 32;
inline constexpr std::size_t kXmlMaxElements = 250000;
inline constexpr std::size_t kXmlMaxAttributes = 64;
inline constexpr std::size_t kXmlMaxName = 256;

struct XmlElement {
  // Names without their namespace prefix ("xlink:href" is "href").
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;
  std::string text;  // the character data directly inside, joined

  // The value of attribute `name`; absent when it has none.
  const std::string* Attribute(std::string_view name) const;
  // The first child named `name`, or null.
  const XmlElement* Child(std::string_view name) const;
};

// The document's root element; absent with a one-line reason in *error when
// the text is not well-formed XML or passes a bound.
std::optional<XmlElement> ParseXml(std::string_view text, std::string* error);

}  // namespace zorvane
