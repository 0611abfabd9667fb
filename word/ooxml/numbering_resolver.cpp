/*
 * Builds list labels such as "2.1" from a document's numbering and styles parts. The constructor
 * reads the level definitions, ties lists to them and redirects lists whose definition merely
 * points to a style. NextLabel then advances a counter for the list and level, drops the counters
 * of deeper levels and fills the level's text pattern with formatted values. The counters live in
 * the object, so labels have to be asked for in document order, once per paragraph.
 */
#include "word/ooxml/numbering_resolver.h"

#include "word/ooxml/ooxml_attributes.h"

namespace orv::word::ooxml {

NumberingResolver::NumberingResolver(const WordXmlElement* numbering_root, const WordXmlElement* styles_root) {
  if (numbering_root == nullptr) return;
  std::map<std::string, std::string> style_links;
  for (const WordXmlElement& abs : numbering_root->Elements()) {
    if (!abs.Is(kW, "abstractNum")) continue;
    auto id = Attr(&abs, "abstractNumId");
    if (!id) continue;
    // Remembers which style stands in for this definition; the link is followed at the end, once
    // the lists are known.
    if (auto link = ChildVal(&abs, "numStyleLink")) style_links[std::string(*id)] = std::string(*link);
    std::map<int, Level> levels;
    for (const WordXmlElement& lvl : abs.Elements()) {
      if (!lvl.Is(kW, "lvl")) continue;
      Level level;
      if (auto f = ChildVal(&lvl, "numFmt")) level.format = std::string(*f);
      if (auto t = ChildVal(&lvl, "lvlText")) level.text = std::string(*t);
      level.start = ParseInt(ChildVal(&lvl, "start"), 0);  // a level without a start counts from 0
      // A missing or unreadable ilvl counts as level 0, and a later definition of the same level
      // replaces the earlier one.
      levels[ParseInt(Attr(&lvl, "ilvl"), 0)] = std::move(level);
    }
    definitions_[std::string(*id)] = std::move(levels);
  }
  for (const WordXmlElement& num : numbering_root->Elements()) {
    if (!num.Is(kW, "num")) continue;
    auto num_id = Attr(&num, "numId");
    auto abs_id = ChildVal(&num, "abstractNumId");
    if (!num_id || !abs_id) continue;
    list_to_definition_[std::string(*num_id)] = std::string(*abs_id);
    for (const WordXmlElement& over : num.Elements()) {
      if (!over.Is(kW, "lvlOverride")) continue;
      auto start = ParseIntOpt(ChildVal(&over, "startOverride"));
      // Without a readable number there is no override, and the level's own start stays in force.
      if (!start) continue;
      start_overrides_[Key(*num_id, ParseInt(Attr(&over, "ilvl"), 0))] = *start;
    }
  }
  if (style_links.empty() || styles_root == nullptr) return;
  std::map<std::string, std::string> style_lists;
  for (const WordXmlElement& style : styles_root->Elements()) {
    if (!style.Is(kW, "style")) continue;
    auto style_id = Attr(&style, "styleId");
    auto list = ChildVal(Child(Child(&style, "pPr"), "numPr"), "numId");
    if (style_id && list) style_lists[std::string(*style_id)] = std::string(*list);
  }
  // Follows list, definition, style, linked list and that list's definition. With list 3 on
  // definition 2, whose style names list 7 on definition 3, list 3 ends on definition 3. The walk
  // uses a copy, so the definition tested is the one read from the part, while the target comes
  // from the live map and may already be redirected.
  auto snapshot = list_to_definition_;
  for (const auto& [list, definition] : snapshot) {
    auto link = style_links.find(definition);
    if (link == style_links.end()) continue;
    auto linked = style_lists.find(link->second);
    // A style that names the very list being resolved leads nowhere new, so that list keeps its
    // definition.
    if (linked == style_lists.end() || linked->second == list) continue;
    auto target = list_to_definition_.find(linked->second);
    if (target == list_to_definition_.end()) continue;
    list_to_definition_[list] = target->second;
  }
}

// List "1" at level 0 becomes "1|0". The separator keeps lists apart in prefix searches: "1|" does
// not match "12|0".
std::string NumberingResolver::Key(std::string_view num_id, int ilvl) {
  std::string key(num_id);
  key += '|';
  key += std::to_string(ilvl);
  return key;
}

std::string NumberingResolver::NextLabel(std::string_view num_id, int ilvl) {
  static const std::string kBullet = "\xE2\x80\xA2";
  // Word has nine levels; a larger level would make the label loop below run as often.
  if (ilvl < 0 || ilvl > 8) return kBullet;
  try {
    // The lookups come before the counting, so an undefined list or level returns a bullet and
    // leaves the counters alone.
    auto def = list_to_definition_.find(num_id);
    if (def == list_to_definition_.end()) return kBullet;
    auto levels = definitions_.find(def->second);
    if (levels == definitions_.end()) return kBullet;
    auto level = levels->second.find(ilvl);
    if (level == levels->second.end()) return kBullet;
    std::string key = Key(num_id, ilvl);
    auto over = start_overrides_.find(key);
    int start = over != start_overrides_.end() ? over->second : level->second.start;
    auto counter = counters_.find(key);
    // The first item shows the start itself and later ones add 1. A counter erased by a shallower
    // level begins at the start again, override included.
    if (counter != counters_.end()) {
      ++counter->second;
    } else {
      counters_[key] = start;
    }
    std::string prefix = std::string(num_id) + "|";
    // The map is sorted, so the keys of one list lie together and the walk can stop at the first
    // foreign prefix. erase returns the next iterator, as the erased one is no longer valid.
    for (auto it = counters_.lower_bound(prefix); it != counters_.end() && it->first.starts_with(prefix);) {
      int other = ParseInt(std::string_view(it->first).substr(prefix.size()), 0);
      if (other > ilvl) {
        it = counters_.erase(it);
      } else {
        ++it;
      }
    }
    // Tested only after the counting, so a bullet item also advances its level and restarts deeper
    // ones.
    if (level->second.format == "bullet") return kBullet;
    std::string label = level->second.text;
    for (int i = 0; i <= ilvl; ++i) {
      auto li = levels->second.find(i);
      auto ci = counters_.find(Key(num_id, i));
      // A shallower level that has no item yet shows its start without storing it, so its first
      // real item still gets that number. An undefined level shows 1.
      long long value = ci != counters_.end() ? ci->second : (li != levels->second.end() ? li->second.start : 1);
      std::string format = li != levels->second.end() ? li->second.format : "decimal";
      std::string placeholder = "%" + std::to_string(i + 1);
      // A place shows what its level shows: nothing for "none", a bullet level's bullet.
      std::string text = format == "none" ? std::string() : format == "bullet" ? kBullet : FormatNum(value, format);
      // The result grows in a second string and the search moves past each placeholder, so
      // inserted text is not searched in the same round.
      std::string replaced;
      std::size_t from = 0;
      for (std::size_t at; (at = label.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
        replaced.append(label, from, at - from);
        replaced += text;
      }
      replaced.append(label, from);
      label = std::move(replaced);
    }
    return label;
  } catch (...) {
    return kBullet;
  }
}

std::string NumberingResolver::FormatNum(long long number, std::string_view format) {
  if (format == "lowerLetter") return Alpha(number, false);
  if (format == "upperLetter") return Alpha(number, true);
  if (format == "lowerRoman") return AsciiLower(Roman(number));
  if (format == "upperRoman") return Roman(number);
  if (format == "hebrew1" || format == "hebrew2") return Hebrew(number);
  // Unknown format names fall back to decimal.
  return std::to_string(number);
}

// Letters have no zero digit, hence the number - 1. For 28, 27 % 26 gives b and 27 / 26 leaves 1,
// which gives a in front: "ab". Zero and below give an empty string.
std::string NumberingResolver::Alpha(long long number, bool upper) {
  std::string out;
  while (number > 0) {
    out.insert(out.begin(), static_cast<char>((upper ? 'A' : 'a') + (number - 1) % 26));
    number = (number - 1) / 26;
  }
  return out;
}

std::string NumberingResolver::Roman(long long number) {
  if (number < 1 || number > 3999) return std::to_string(number);
  static constexpr std::pair<int, const char*> kParts[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"},
                                                           {100, "C"},  {90, "XC"},  {50, "L"},  {40, "XL"},
                                                           {10, "X"},   {9, "IX"},   {5, "V"},   {4, "IV"},
                                                           {1, "I"}};
  std::string out;
  // Greedy from the largest value down; the order of the pairs matters. 1994 takes M, CM, XC and
  // IV.
  for (const auto& [value, text] : kParts) {
    while (number >= value) {
      out += text;
      number -= value;
    }
  }
  return out;
}

std::string NumberingResolver::Hebrew(long long number) {
  if (number < 1 || number > 999) return std::to_string(number);
  static const char* const kHundreds[] = {"", "ק", "ר", "ש", "ת", "תק", "תר", "תש", "תת", "תתק"};
  static const char* const kTens[] = {"", "י", "כ", "ל", "מ", "נ", "ס", "ע", "פ", "צ"};
  static const char* const kUnits[] = {"", "א", "ב", "ג", "ד", "ה", "ו", "ז", "ח", "ט"};
  std::string out = kHundreds[number / 100];
  long long rest = number % 100;
  // 15 and 16 are written as 9 + 6 and 9 + 7 by convention, not as 10 + 5 and 10 + 6. This holds
  // after hundreds too, as in 115.
  if (rest == 15) {
    out += "טו";
  } else if (rest == 16) {
    out += "טז";
  } else {
    out += kTens[rest / 10];
    out += kUnits[rest % 10];
  }
  return out;
}

}  // namespace orv::word::ooxml
