#include "text/occurrences.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <unordered_map>

namespace text {
namespace {

// Polynomial hashes modulo the prime 2^61 - 1, whose products fit 128 bits.
constexpr std::uint64_t modulus = (std::uint64_t{1} << 61) - 1;
__extension__ using Product = unsigned __int128;

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    const Product p = static_cast<Product>(a) * b;
    const std::uint64_t r =
        (static_cast<std::uint64_t>(p) & modulus) + static_cast<std::uint64_t>(p >> 61);
    return r >= modulus ? r - modulus : r;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t r = a + b;
    return r >= modulus ? r - modulus : r;
}

// Drawn once a process: a text made to collide with a part costs only time, and a text cannot be
// made for a base it does not know.
std::uint64_t base() {
    static const std::uint64_t drawn = [] {
        std::random_device device;
        const std::uint64_t bits = (std::uint64_t{device()} << 32) ^ device();
        return 256 + bits % (modulus - 512);
    }();
    return drawn;
}

std::uint64_t power(std::uint64_t b, std::size_t e) {
    std::uint64_t r = 1;
    for (; e > 0; e >>= 1, b = times(b, b)) {
        if (e & 1) r = times(r, b);
    }
    return r;
}

std::uint64_t hash_of(std::string_view bytes) {
    const std::uint64_t b = base();
    std::uint64_t h = 0;
    for (const char c : bytes) h = plus(times(h, b), static_cast<unsigned char>(c) + 1);
    return h;
}

// The hash of every eighth prefix of a text, so that any slice's hash takes a few products, and
// the hashes take no more memory than the text itself.
class PrefixHashes {
  public:
    explicit PrefixHashes(std::string_view text)
        : text_(text), every_eighth_(text.size() / stride + 1, 0) {
        for (std::size_t k = 1; k < every_eighth_.size(); ++k) {
            every_eighth_[k] = extended(every_eighth_[k - 1], (k - 1) * stride, k * stride);
        }
    }
    // `shift` is base() to the power `size`.
    std::uint64_t of(std::size_t at, std::size_t size, std::uint64_t shift) const {
        return plus(prefix(at + size), modulus - times(prefix(at), shift));
    }

  private:
    static constexpr std::size_t stride = 8;
    std::uint64_t extended(std::uint64_t h, std::size_t from, std::size_t to) const {
        const std::uint64_t b = base();
        for (std::size_t i = from; i < to; ++i) {
            h = plus(times(h, b), static_cast<unsigned char>(text_[i]) + 1);
        }
        return h;
    }
    // The hash of the text's first `size` bytes.
    std::uint64_t prefix(std::size_t size) const {
        const std::size_t k = size / stride;
        return extended(every_eighth_[k], k * stride, size);
    }

    std::string_view text_;
    std::vector<std::uint64_t> every_eighth_;
};

constexpr std::size_t anchor_size = 8;

// How many bytes `a` and `b` (of one size) have in common from the start, compared a block at a
// time.
std::size_t same_prefix(std::string_view a, std::string_view b) {
    constexpr std::size_t block = 256;
    std::size_t at = 0;
    while (at + block <= a.size() && std::memcmp(a.data() + at, b.data() + at, block) == 0) {
        at += block;
    }
    while (at < a.size() && a[at] == b[at]) ++at;
    return at;
}

// The first `size` bytes of a word word_at read, as word_at reads that many: the first byte is
// the lowest.
static_assert(std::endian::native == std::endian::little);
std::uint64_t low_bytes(std::size_t size) { return (std::uint64_t{1} << (8 * size)) - 1; }

// Up to eight bytes as one word, for comparing anchors at a time.
std::uint64_t word_at(const char* bytes, std::size_t size) {
    std::uint64_t w = 0;
    if (size == anchor_size) {
        std::memcpy(&w, bytes, anchor_size);  // one load
    } else {
        std::memcpy(&w, bytes, size);
    }
    return w;
}

struct Varied {
    std::size_t at = 0;
    int distinct = -1;
};

// Among the anchor-sized windows starting in [from, to], the first with the most distinct bytes.
void most_varied(std::string_view part, std::size_t from, std::size_t to, Varied& best) {
    std::array<unsigned char, 256> seen{};
    int distinct = 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(part[i]); };
    for (std::size_t i = from; i < from + anchor_size; ++i) distinct += seen[byte(i)]++ == 0;
    for (std::size_t at = from;; ++at) {
        if (distinct > best.distinct) best = {at, distinct};
        if (at == to) break;
        distinct -= --seen[byte(at)] == 0;
        distinct += seen[byte(at + anchor_size)]++ == 0;
    }
}

// Where in `part` its anchor starts: a window that recurs little in it, so that the positions of a
// text its anchor matches are few. The ends are looked at first; a part that is one long run of a
// few bytes there is looked at whole.
std::size_t anchor_at(std::string_view part) {
    if (part.size() <= anchor_size) return 0;
    constexpr std::size_t looked_at = 64;
    constexpr int varied_enough = 6;
    const std::size_t last = part.size() - anchor_size;
    Varied best;
    most_varied(part, 0, std::min(last, looked_at), best);
    if (best.distinct < varied_enough && last > looked_at) {
        most_varied(part, std::max(last - looked_at, looked_at), last, best);
    }
    if (best.distinct < varied_enough && last > 2 * looked_at) most_varied(part, 0, last, best);
    return best.at;
}

// The parts whose anchors have one size, by anchor, behind a bit set that rules most positions out
// with one look.
struct AnchorsOfOneSize {
    static constexpr int filter_bits = 16;
    static std::size_t slot(std::uint64_t word) {
        return static_cast<std::size_t>((word * 0x9E3779B97F4A7C15ull) >> (64 - filter_bits));
    }
    std::size_t size = 0;
    std::vector<std::uint64_t> filter = std::vector<std::uint64_t>((1u << filter_bits) / 64, 0);
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> parts;

    void add(std::uint64_t word, std::size_t part) {
        const std::size_t s = slot(word);
        filter[s / 64] |= std::uint64_t{1} << (s % 64);
        parts[word].push_back(part);
    }
    const std::vector<std::size_t>* parts_of(std::uint64_t word) const {
        const std::size_t s = slot(word);
        if ((filter[s / 64] >> (s % 64) & 1) == 0) return nullptr;
        const auto it = parts.find(word);
        return it == parts.end() ? nullptr : &it->second;
    }
};

}  // namespace

std::vector<Occurrences> find_each(std::string_view text, const std::vector<std::string>& parts) {
    std::vector<Occurrences> found(parts.size());
    std::vector<std::size_t> anchors(parts.size(), 0);
    std::array<std::optional<AnchorsOfOneSize>, anchor_size + 1> by_size;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part.size() > text.size()) continue;
        anchors[i] = anchor_at(part);
        const std::size_t size = std::min(part.size(), anchor_size);
        if (!by_size[size]) by_size[size].emplace().size = size;
        by_size[size]->add(word_at(part.data() + anchors[i], size), i);
    }
    // A position an anchor matches is compared byte for byte, as long as the bytes compared in
    // vain stay within a few times the text's length; past that (long runs of one byte matched
    // over and over), each position is first ruled in or out by its hash, in constant time.
    std::size_t compared_in_vain = 0;
    const std::size_t vain_allowance = 2 * text.size() + 4096;
    std::optional<PrefixHashes> text_hashes;
    struct PartHash {
        std::uint64_t hash, shift;
    };
    std::vector<std::optional<PartHash>> part_hashes(parts.size());
    std::vector<std::size_t> free_from(parts.size(), 0);  // where the next occurrence may start
    const auto try_at = [&](std::size_t i, std::size_t anchor_pos) {
        const std::string& part = parts[i];
        if (anchor_pos < anchors[i]) return;
        const std::size_t at = anchor_pos - anchors[i];
        if (at < free_from[i] || at + part.size() > text.size()) return;
        if (compared_in_vain > vain_allowance) {
            if (!text_hashes) text_hashes.emplace(text);
            if (!part_hashes[i]) {
                part_hashes[i] = PartHash{hash_of(part), power(base(), part.size())};
            }
            const PartHash& h = *part_hashes[i];
            if (text_hashes->of(at, part.size(), h.shift) != h.hash) return;
        }
        const std::size_t same = same_prefix(text.substr(at, part.size()), part);
        if (same < part.size()) {
            compared_in_vain += same + 1;
            return;
        }
        if (found[i].count++ == 0) found[i].first_at = at;
        free_from[i] = at + part.size();
    };
    for (const std::optional<AnchorsOfOneSize>& anchors_of_size : by_size) {
        if (!anchors_of_size) continue;
        const std::size_t size = anchors_of_size->size;
        const std::uint64_t mask = size == anchor_size ? ~std::uint64_t{0} : low_bytes(size);
        for (std::size_t pos = 0; pos + size <= text.size(); ++pos) {
            // Eight bytes where the text has them, the anchor's first `size` of them kept.
            const std::size_t left = text.size() - pos;
            const std::uint64_t word = word_at(text.data() + pos, std::min(left, anchor_size));
            const std::vector<std::size_t>* matching = anchors_of_size->parts_of(word & mask);
            if (!matching) continue;
            for (const std::size_t i : *matching) try_at(i, pos);
        }
    }
    return found;
}

}  // namespace text
