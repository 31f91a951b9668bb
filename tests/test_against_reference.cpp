// The parser against the step-by-step reference decoder, on sequences of
// generated sentences: sound ones, ones with odd field texts, wrong or
// missing checksums, bit errors, cuts and glued lines. State carries over
// within a sequence, and every field must agree bit for bit after each line.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "GPS.h"
#include "fix_state.h"
#include "reference_parse.h"

namespace {

class SentenceGenerator {
 public:
  explicit SentenceGenerator(uint32_t seed) : random_(seed) {}

  std::string line() {
    std::string text;
    switch (below(12)) {
      case 0: text = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"; break;
      case 1: text = chance(50) ? combined(gga()) : combined(rmc()); break;
      // The last sentence again from another talker, as receivers that send
      // GP and GA copies of one fix do.
      case 2: text = combined(last_); break;
      case 3: case 4: case 5: case 6: text = gga(); break;
      default: text = rmc(); break;
    }
    last_ = text;
    if (chance(5)) text = pick({"$", "$$"}) + text;  // firmware that doubles the '$'
    if (chance(20)) text = noise() + text;
    if (chance(10)) text += cat({chance(50) ? "$GPRMC," : "$GPGGA,", time()});
    // A lost line end that glued the same talker's next sentence on.
    if (chance(5)) text += cat({"$", text.substr(text.find('$') + 1, 2), chance(50) ? "RMC," : "GGA,", time()});
    text += ending(text);
    if (chance(25)) damage(text);
    if (chance(10)) text.resize(below(static_cast<unsigned>(text.size()) + 1));
    return text;
  }

 private:
  // mt19937's output is fixed by the standard, its distributions are not:
  // this keeps the sentences the same on every machine.
  unsigned below(unsigned n) { return static_cast<unsigned>(random_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  std::string digits(unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
    return s;
  }
  // Braced lists are evaluated left to right, unlike the operands of '+':
  // the random choices then come in the same order on every compiler.
  static std::string cat(std::initializer_list<std::string> parts) {
    std::string s;
    for (const auto &part : parts) s += part;
    return s;
  }
  std::string pick(std::initializer_list<const char *> options) {
    return *(options.begin() + below(static_cast<unsigned>(options.size())));
  }
  std::string noise() {
    static const std::string alphabet = "0123456789.-+eE x,*$ANSEWVnsa\r\t\x80\xFF";
    std::string s;
    for (unsigned n = below(6); n > 0; --n) s += alphabet[below(static_cast<unsigned>(alphabet.size()))];
    return s;
  }
  // A field that is usually well formed, sometimes empty or odd.
  std::string odd_or(const std::string &usual) {
    switch (below(20)) {
      case 0: return "";
      case 1: return noise();
      case 2: return pick({"1e3", "+4", " 5", "-0", "0x1F", "inf", "nan", "9999999999", "-12.5"});
      default: return usual;
    }
  }
  std::string time() {
    return odd_or(cat({digits(6), pick({"", ".", ".0", ".00", ".000", ".123", ".999", ".5"})}));
  }
  std::string padded(unsigned value, int width) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*u", width, value);
    return text;
  }
  // Mostly in range, as receivers send them, with none to eight decimals;
  // sometimes out of range or with a wrong layout, or the placeholder of
  // minutes 60 that receivers send without a fix.
  std::string coordinate(unsigned degree_digits) {
    const unsigned max_degrees = degree_digits == 2 ? 90 : 180;
    if (chance(4)) return cat({padded(below(max_degrees + 1), static_cast<int>(degree_digits)), "60.", digits(below(7))});
    const std::string whole = chance(95) ? cat({padded(below(max_degrees + 1), static_cast<int>(degree_digits)),
                                                padded(below(60), 2)})
                                         : digits(degree_digits + 2);
    return odd_or(cat({whole, chance(95) ? "." : pick({"x", ""}), digits(below(9))}));
  }
  // The same sentence from another talker: mostly the combined GNSS one,
  // sometimes a single constellation's.
  std::string combined(std::string sentence) {
    const std::string talker = pick({"GN", "GN", "GL", "BD", "GA", "GQ"});
    sentence.replace(1, 2, talker);
    return sentence;
  }
  std::string number() { return odd_or(cat({pick({"", "-"}), digits(1 + below(4)), pick({"", ".", "."}), digits(below(3))})); }
  std::string letter(const char *usual) { return chance(85) ? pick({usual, ""}) : pick({"n", "X", "S", "W", "N", "E"}); }

  std::string gga() {
    return cat({"$GPGGA,", time(), ",", coordinate(2), ",", letter(chance(50) ? "N" : "S"), ",",
                coordinate(3), ",", letter(chance(50) ? "E" : "W"), ",", odd_or(digits(1)), ",",
                odd_or(digits(2)), ",", number(), ",", number(), ",M,", number(), ",M,,"});
  }
  std::string rmc() {
    return cat({"$GPRMC,", time(), ",", chance(90) ? pick({"A", "V"}) : pick({"", "a", "X"}), ",",
                coordinate(2), ",", letter(chance(50) ? "N" : "S"), ",", coordinate(3), ",",
                letter(chance(50) ? "E" : "W"), ",", number(), ",", number(), ",", odd_or(digits(6)),
                ",003.1,W"});
  }
  std::string ending(const std::string &text) {
    unsigned sum = 0;
    const size_t dollar = text.find('$');
    for (size_t i = dollar == std::string::npos ? 0 : dollar + 1; i < text.size(); ++i)
      sum ^= static_cast<unsigned char>(text[i]);
    char checksum[8];
    switch (below(6)) {
      case 0: checksum[0] = 0; break;
      case 1: std::snprintf(checksum, sizeof checksum, "*%02x", sum); break;
      case 2: std::snprintf(checksum, sizeof checksum, "*%02X", sum ^ (1u << below(8))); break;
      case 3: std::snprintf(checksum, sizeof checksum, "*%X", sum & 0xF); break;
      default: std::snprintf(checksum, sizeof checksum, "*%02X", sum); break;
    }
    return checksum + pick({"\r\n", "\n", "", "\r\n"});
  }
  // Bit errors and lost or extra bytes, as a noisy line delivers them.
  void damage(std::string &text) {
    for (unsigned n = 1 + below(3); n > 0 && !text.empty(); --n) {
      const size_t at = below(static_cast<unsigned>(text.size()));
      switch (below(3)) {
        case 0: text[at] = static_cast<char>(text[at] ^ (1 << below(8))); break;
        case 1: text.erase(at, 1); break;
        default: text.insert(at, 1, static_cast<char>(1 + below(255))); break;
      }
    }
    for (char &c : text)
      if (c == '\0') c = '0';
  }

  std::mt19937 random_;
  std::string last_ = "$GPGSA,A,1";
};

// FNV-1a over the bits of every field, so that two machines can compare
// whole runs.
struct Digest {
  uint64_t value = 1469598103934665603ull;
  void add(const void *data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      value ^= static_cast<const unsigned char *>(data)[i];
      value *= 1099511628211ull;
    }
  }
  void add(const FixState &s) {
#define GPS_DIGEST(type, name, group) add(&s.name, sizeof s.name);
    GPS_FIX_STATE(GPS_DIGEST)
#undef GPS_DIGEST
  }
};

// Recorded from this test on x86-64, for each talker choice. The board's
// build must reproduce it bit for bit: unsigned char, 32-bit long or fused
// float operations on ARM would each change it.
constexpr uint64_t kHostDigest = GPS_ACCEPT_GN ? 1383825298340481744ull : 12258883030925870926ull;

TEST(AgainstReference, GeneratedSequencesAgreeFieldByField) {
  SentenceGenerator generate(20261221);
  Digest digest;
  int decoded = 0, fix_losses_kept = 0, currency_ended_alone = 0, same_position_passed_over = 0;
  for (int sequence = 0; sequence < 20000; ++sequence) {
    restore(FixState{});
    FixState expected{};
    for (int i = 0; i < 12; ++i) {
      const std::string line = generate.line();
      const FixState before = expected;
      const bool want = reference_parse(expected, line.c_str());
      const ParseOutcome outcome = parse(line.c_str());
      const bool got = outcome.stored();
      decoded += got;
      same_position_passed_over += outcome.kind == ParseKind::kOtherTalker && before.position_current;
      const std::vector<std::string> changed = changed_fields(before, expected);
      fix_losses_kept += !got && !changed.empty();
      currency_ended_alone += !got && changed == std::vector<std::string>{"position_current"};
      ASSERT_EQ(got, want) << "line: " << line;
      ASSERT_EQ(changed_fields(expected, capture()), std::vector<std::string>{}) << "line: " << line;
      digest.add(&got, sizeof got);
      digest.add(capture());
    }
  }
  EXPECT_EQ(digest.value, kHostDigest) << std::hex << digest.value;
  // The generator must exercise the decoding paths, not only the rejections.
  EXPECT_GT(decoded, 35000);
  EXPECT_GT(fix_losses_kept, 1000);  // a V or quality 0 beside a coordinate that is none
  // another talker's V or quality 0, or its other position, which change nothing else
  EXPECT_GT(currency_ended_alone, 1000);
  // another talker's copy of the current position, which changes nothing
  EXPECT_GT(same_position_passed_over, 300);
}

}  // namespace
