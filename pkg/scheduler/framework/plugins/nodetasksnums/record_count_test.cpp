#include "pkg/scheduler/framework/plugins/nodetasksnums/record_count.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/rows.h"
#include "pkg/clientset/listing.h"

namespace quellith::scheduler::plugins {
namespace {

// Listing data holding `list` as JSON text, as the API server sends it.
std::string AsText(const std::string& list) { return nlohmann::json(list).dump(); }

// What decoding the text and then the list as task records gives: the
// count, or none where either fails. A NUL in the list fails, as the record
// codec has it (the parser would take it for the end of the text).
std::optional<size_t> ParsedWhole(const std::string& data) {
  auto text = clientset::JsonText(v1::RawJson{data});
  if (!text || text->find('\0') != std::string::npos) return std::nullopt;
  auto list = nlohmann::json::parse(*text, nullptr, false);
  if (list.is_discarded() || !(list.is_null() || list.is_array())) return std::nullopt;
  auto tasks = v1::FromJson<std::vector<v1::DBTask>>(*text);
  if (!tasks) return std::nullopt;
  return tasks->size();
}

std::optional<size_t> Counted(const std::string& data) {
  auto count = CountListedRecords(data);
  return count ? std::optional<size_t>(*count) : std::nullopt;
}

struct ListCase {
  const char* name;
  std::string list;               // the list, before it is made JSON text
  std::optional<size_t> counted;  // none: malformed
  // Nests deeper than the record codec lets a whole parse go (1,000
  // levels): only the counter, with its own bound of 1,024, is held to it.
  bool beyond_whole_parse = false;
};

// A list holding one record whose member nests so that `containers` are
// open at once at its deepest, the list and the record included.
std::string NestedTo(int containers) {
  const int inner = containers - 2;
  return "[{\"a\":" + std::string(inner, '[') + std::string(inner, ']') + "}]";
}

const std::vector<ListCase>& ListCases() {
  static const std::vector<ListCase> cases = {
      {"empty list", "[]", 0},
      {"null list", "null", 0},
      {"white space around", " \t\n[ ]\r\n ", 0},
      {"task rows", R"([{"name":"t-0","state":"Running"},{"name":"t-1"},{}])", 3},
      {"null entries count", "[{},null,{}]", 3},
      {"nested objects and lists",
       R"([{"a":[1,[2,{"b":null}],{"c":{"d":[true,false]}}],"e":{}}, {"f":[]}])", 2},
      {"escaped quotes and brackets in strings",
       R"([{"q":"say \"hi\" [{,}]\\","r":"\\\"]"},{"s":"\/\b\f\n\r\t"}])", 2},
      {"unicode escapes and raw UTF-8",
       "[{\"u\":\"\\u00e9\\uD83D\\uDE00\",\"v\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}]", 1},
      {"numbers", R"([{"n":[-0,0.5,-1.25e+10,3E-2,123456789012345678901234567890,1e-400]}])", 1},
      {"byte order mark", "\xEF\xBB\xBF[{}]", 1},
      {"deep nesting inside a record",
       "[{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}]", 1},
      {"empty text", "", std::nullopt},
      {"an object", "{}", std::nullopt},
      {"a string", R"("[]")", std::nullopt},
      {"a literal", "true", std::nullopt},
      {"a list of numbers", "[1,2]", std::nullopt},
      {"a list of strings", R"(["a"])", std::nullopt},
      {"a list of lists", "[[{}]]", std::nullopt},
      {"cut short", R"([{},{"a":)", std::nullopt},
      {"two lists", "[{}] [{}]", std::nullopt},
      {"one close too many", "[{}]]", std::nullopt},
      {"trailing comma in the list", "[{},]", std::nullopt},
      {"trailing comma in a record", R"([{"a":1,}])", std::nullopt},
      {"missing colon", R"([{"a" 1}])", std::nullopt},
      {"key that is not a string", "[{a:1}]", std::nullopt},
      {"mismatched close", R"([{"a":[1}])", std::nullopt},
      {"leading zero", R"([{"a":01}])", std::nullopt},
      {"bare fraction", R"([{"a":1.}])", std::nullopt},
      {"number beyond a double", R"([{"a":1e999}])", std::nullopt},
      {"misspelled literal", R"([{"a":tru}])", std::nullopt},
      {"unknown escape", R"([{"a":"\x"}])", std::nullopt},
      {"lone high surrogate", R"([{"a":"\ud800"}])", std::nullopt},
      {"lone low surrogate", R"([{"a":"\udc00"}])", std::nullopt},
      {"control character in a string", "[{\"a\":\"tab\there\"}]", std::nullopt},
      {"NUL outside strings", std::string("[{}]\0", 5), std::nullopt},
      {"too deep for the scanner", std::string(2000, '[') + std::string(2000, ']'), std::nullopt,
       true},
      // The record codec's bound, where the whole parse agrees.
      {"nesting at the bound", NestedTo(1000), 1},
      {"nesting one beyond the bound", NestedTo(1001), std::nullopt},
      {"nesting within the old scanner bound", NestedTo(1024), std::nullopt},
      // Lists of objects that are not task records.
      {"a name that is a number", R"([{"name":1}])", std::nullopt},
      {"a host that is an object", R"([{"name":"t-0","hostIp":{"a":1}}])", std::nullopt},
      {"a state that is a list", R"([{"state":["Running"]}])", std::nullopt},
      {"a version that is a text", R"([{"resourceVersion":"12"}])", std::nullopt},
      {"a version with a fraction", R"([{"resourceVersion":1.5}])", std::nullopt},
      {"a negative id", R"([{"id":-1}])", std::nullopt},
      {"a version beyond a signed count", R"([{"resourceVersion":9223372036854775808}])",
       std::nullopt},
      {"a truth value for a text", R"([{},{"jobName":true}])", std::nullopt},
      {"a key in another case", R"([{"HOSTIP":5}])", std::nullopt},
      // What the record codec reads, and only that, is checked.
      {"the exact key wins over another case", R"([{"hostIp":"10.0.0.1","HostIP":5}])", 1},
      {"the first key in byte order of several cases", R"([{"HOSTIP":"a","hostip":5}])", 1},
      {"the last of a key given twice", R"([{"name":5,"name":"t"}])", 1},
      {"every field of its type or null",
       R"([{"id":18446744073709551615,"name":"t","resourceVersion":-5,"requests":null,)"
       R"("state":"Running","reason":"","hostIp":"10.0.0.1","jobName":"j","owner":"{}",)"
       R"("labels":"{}","DeletedAt":null,"unknown":[1,{"x":true}]}])",
       1},
  };
  return cases;
}

TEST(CountListedRecords, CountsTheListInsideTheText) {
  for (const auto& c : ListCases()) {
    SCOPED_TRACE(c.name);
    const std::string data = AsText(c.list);
    EXPECT_EQ(Counted(data), c.counted);
    // The whole parse agrees.
    if (!c.beyond_whole_parse) EXPECT_EQ(ParsedWhole(data), c.counted);
  }
}

TEST(CountListedRecords, RefusesDataThatIsNotOneJsonText) {
  struct Case {
    const char* name;
    std::string data;
    std::optional<size_t> counted;
  };
  const std::vector<Case> cases = {
      {"white space after the text", "\"[{}]\" \r\n\t", 1},
      {"escaped brackets", R"("\u005b{}\u005D")", 1},
      {"no data", "", std::nullopt},
      {"a list, not text", "[{}]", std::nullopt},
      {"null", "null", std::nullopt},
      {"white space before the text", R"( "[{}]")", std::nullopt},
      {"unclosed text", R"("[{}])", std::nullopt},
      {"more after the text", R"("[{}]" x)", std::nullopt},
      {"a second text", R"("[]""[]")", std::nullopt},
      {"raw control character", "\"[{\n}]\"", std::nullopt},
      {"raw NUL", std::string("\"[{}]\"\0", 7), std::nullopt},
      {"invalid UTF-8", "\"[{\\\"a\\\":\\\"\xff\\\"}]\"", std::nullopt},
      {"overlong UTF-8", "\"[{\\\"a\\\":\\\"\xc0\xaf\\\"}]\"", std::nullopt},
      {"UTF-8 surrogate", "\"[{\\\"a\\\":\\\"\xed\xa0\x80\\\"}]\"", std::nullopt},
      {"cut UTF-8", "\"[{\\\"a\\\":\\\"\xe2\x82", std::nullopt},
      {"unknown escape", R"("[\x]")", std::nullopt},
      {"short unicode escape", R"("\u5b")", std::nullopt},
      {"lone surrogate escape", R"("[\ud800]")", std::nullopt},
      {"escape at the end", R"("[]\)", std::nullopt},
      // The list is read as the text is decoded: what follows a whole list
      // inside the text still counts.
      {"a whole list, then a bad escape", R"("[{}]\x")", std::nullopt},
      {"a whole list, then an escaped NUL", R"("[{}]\u0000")", std::nullopt},
      {"a whole list, then a lone surrogate", R"("[{}]\udc00")", std::nullopt},
      {"escaped white space around the list", R"("\n[{}]\t\r ")", 1},
      {"a surrogate pair escaped in the text", "\"[{\\\"a\\\":\\\"\\ud83d\\ude00\\\"}]\"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Counted(c.data), c.counted);
    EXPECT_EQ(ParsedWhole(c.data), c.counted);
  }
}

// A fault of the reply's literal is told from a fault of the list inside
// it, whichever step finds it.
TEST(CountListedRecords, NamesWhatIsWrong) {
  const std::string not_text = "reply data is not a JSON text";
  const std::string not_list = "not a list of records";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[{}]", not_text},
      {R"("[{}])", not_text},
      {R"("[{}]" x)", not_text},
      {"\"[{\n}]\"", not_text},
      {R"("[{}]\x")", not_text},
      {R"("[{}]\udc00")", not_text},
      // Raw bytes are checked as UTF-8 only by the parser, yet they are the
      // literal's.
      {"\"[{\\\"a\\\":\\\"\xff\\\"}]\"", not_text},
      {"\"[{}]\xff\"", not_text},
      {R"("[{}] [{}]")", not_list},
      {R"("[1]")", not_list},
      {R"("[{}]\u0000")", not_list},
      {R"("[{\"name\":1}]")", not_list},
      {AsText(NestedTo(1001)), not_list},
      {AsText(NestedTo(1025)), not_list},
  };
  for (const auto& [data, message] : cases) {
    SCOPED_TRACE(data);
    auto count = CountListedRecords(data);
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error(), message);
  }
}

// Every cut and every one-byte change of well-formed data is judged as a
// whole parse judges it.
TEST(CountListedRecords, AgreesWithAWholeParseOnDamagedData) {
  const std::string replacements = "\"\\[]{},:0-eu .\x01\xff\xc3\x80";
  for (const auto& c : ListCases()) {
    if (!c.counted || c.list.size() > 200) continue;
    SCOPED_TRACE(c.name);
    const std::string data = AsText(c.list);
    for (size_t cut = 0; cut < data.size(); ++cut) {
      EXPECT_EQ(Counted(data.substr(0, cut)), std::nullopt) << "cut at " << cut;
    }
    for (size_t at = 0; at < data.size(); ++at) {
      for (char replacement : replacements) {
        std::string damaged = data;
        damaged[at] = replacement;
        EXPECT_EQ(Counted(damaged), ParsedWhole(damaged))
            << "byte " << at << " made " << static_cast<int>(replacement);
      }
    }
  }
}

// Runs of plain bytes are skipped several at a time: an odd byte (or an
// escape) inserted at any place of a long string is judged as a whole parse
// judges it, wherever it falls among the bytes read together.
TEST(CountListedRecords, AgreesWithAWholeParseOnInsertionsIntoLongStrings) {
  const std::string data = AsText(R"([{"key":"abcdefghijklmnopqrstuvwxyz0123456789"}])");
  const std::vector<std::string> insertions = {"\x7f", "\x01", "\x1f",    "\xff", "\xc3\xa9",
                                               "\\\\", "\\\"", "\\u0041", "\"",   "\\"};
  for (size_t at = 1; at < data.size(); ++at) {
    for (const auto& insertion : insertions) {
      std::string changed = data;
      changed.insert(at, insertion);
      EXPECT_EQ(Counted(changed), ParsedWhole(changed))
          << "at " << at << " inserted " << static_cast<int>(insertion[0]);
    }
  }
}

}  // namespace
}  // namespace quellith::scheduler::plugins
