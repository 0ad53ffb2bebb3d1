#include "entity/field/type.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "fault.hpp"

namespace trevane {

namespace {

// The encodings of the Unicode White_Space characters beyond ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white-space character that `s` starts (or, with at_end, ends) with;
// 0 when it does not.
std::size_t space_length(std::string_view s, bool at_end) {
    if (s.empty()) return 0;
    if (is_ascii_space(at_end ? s.back() : s.front())) return 1;
    const auto matches = [&](std::string_view w) {
        return at_end ? s.ends_with(w) : s.starts_with(w);
    };
    for (const std::string_view w : kWideSpaces) {
        if (matches(w)) return w.size();
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (const std::size_t n = space_length(s, false)) s.remove_prefix(n);
    while (const std::size_t n = space_length(s, true)) s.remove_suffix(n);
    return s;
}

// A signed 32-bit decimal: an optional sign, then one or more digits, nothing else.
// 0 for anything else, a value out of range included.
std::int32_t parse_count_number(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
        if (v > std::int64_t{2147483648}) return 0;  // beyond either bound; stops growth
    }
    if (negative) v = -v;
    if (v > std::int64_t{2147483647}) return 0;
    return static_cast<std::int32_t>(v);
}

std::int32_t parse_count(std::string_view s) {
    if (s == "MAX_ITEM_STOCKS") return 8;
    if (s == "MAX_ABILITY_DRAFT_ABILITIES") return 48;
    if (s == "DOTA_ABILITY_DRAFT_HEROES_PER_GAME") return 10;
    return parse_count_number(s);
}

bool is_pointer_component(std::string_view s) {
    return s == "CBodyComponent" || s == "CLightComponent" || s == "CPhysicsComponent" ||
           s == "CRenderComponent" || s == "CPlayerLocalData";
}

// The positions of one delimiter in the whole text, so that each level of a nested
// type finds its first or last one by a binary search instead of a scan: a scan per
// level would make deep nesting quadratic in the text's length.
class Marks {
public:
    Marks(std::string_view text, char c) {
        for (std::size_t i = text.find(c); i != std::string_view::npos; i = text.find(c, i + 1)) {
            pos_.push_back(i);
        }
    }
    // The first position in [begin, end), or npos.
    std::size_t first(std::size_t begin, std::size_t end) const {
        const auto it = std::lower_bound(pos_.begin(), pos_.end(), begin);
        return it != pos_.end() && *it < end ? *it : std::string_view::npos;
    }
    // The last position in [begin, end), or npos.
    std::size_t last(std::size_t begin, std::size_t end) const {
        auto it = std::lower_bound(pos_.begin(), pos_.end(), end);
        if (it == pos_.begin()) return std::string_view::npos;
        --it;
        return *it >= begin ? *it : std::string_view::npos;
    }

private:
    std::vector<std::size_t> pos_;
};

}  // namespace

FieldType::~FieldType() {
    std::unique_ptr<FieldType> next = std::move(generic);
    // Each node is freed with its own link already taken, so no destructor recurses.
    while (next) next = std::move(next->generic);
}

FieldType FieldType::parse(std::string_view whole) {
    const Marks opens(whole, '['), closes(whole, ']'), lts(whole, '<'), gts(whole, '>');
    FieldType root;
    FieldType* level = &root;
    // Each level is the range [begin, end) of the whole text.
    std::size_t begin = 0;
    std::size_t end = whole.size();
    for (;;) {
        const std::string_view text = whole.substr(begin, end - begin);
        std::size_t base_end = end;
        if (text.ends_with('*')) {
            level->pointer = true;
            base_end = end - 1;
        } else if (is_pointer_component(text)) {
            level->pointer = true;
        }

        if (const std::size_t open = opens.first(begin, end); open != std::string_view::npos) {
            base_end = open;
            const std::size_t close = closes.first(begin, end);
            if (close == std::string_view::npos || close < open) {
                internal_fault("field type with \"[\" and no \"]\" after it");
            }
            level->count = parse_count(whole.substr(open + 1, close - open - 1));
        }

        std::string_view inner;
        const std::size_t open = lts.first(begin, end);
        if (open != std::string_view::npos) {
            base_end = open;
            const std::size_t close = gts.last(begin, end);
            if (close == std::string_view::npos || close < open) {
                internal_fault("field type with \"<\" and no \">\" after it");
            }
            inner = trim(whole.substr(open + 1, close - open - 1));
        }

        level->base = std::string(trim(whole.substr(begin, base_end - begin)));
        if (level->base == "char" && level->count == 0) level->base = "uint8";

        if (open == std::string_view::npos) return root;
        level->generic = std::make_unique<FieldType>();
        level = level->generic.get();
        begin = static_cast<std::size_t>(inner.data() - whole.data());
        end = begin + inner.size();
    }
}

}  // namespace trevane
