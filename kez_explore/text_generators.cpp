#include "text_generators.hpp"

#include <algorithm>
#include <cstdint>

#include "support/file_names.hpp"

namespace kez_explore {
namespace {

using rc::Gen;
namespace gen = rc::gen;

Gen<std::string> word_gen() {
    return gen::nonEmpty(
        gen::container<std::string>(gen::inRange('a', static_cast<char>('z' + 1))));
}

// The kinds of piece a text is made of, beside plain words. Each is something a kez has been known
// to mangle: white space it trims, characters it escapes twice or not at all, markup that closes
// its wrapper, bytes beyond ASCII it cuts in the middle.
const std::vector<std::string> spaces = {" ", "  ", "\t", "\n", "\r\n", "\n\n"};
const std::vector<std::string> escapes = {"\"",   "'",   "\"\"", "''",     "\\",
                                          "\\\\", "\\n", "\\\"", "\\u00e9"};
const std::vector<std::string> markup = {"<",
                                         ">",
                                         "&",
                                         "&amp;",
                                         "&lt;",
                                         "]]>",
                                         "<![CDATA[",
                                         "<kez_messages>",
                                         "</kez_messages>",
                                         "<message from=\"x\">",
                                         "</message>"};
const std::vector<std::string> non_ascii = {"\xc3\xa9",     "e\xcc\x81", "\xf0\x9f\x98\x80",
                                            "\xe6\x97\xa5", "\xc3\x9f",  "\xe2\x80\x94"};

// A run of tens of KiB, longer than many a fixed buffer.
constexpr int longest_run = 48 * 1024;

Gen<std::string> long_run_gen() {
    return gen::map(gen::inRange(8 * 1024, longest_run),
                    [](int n) { return std::string(static_cast<std::size_t>(n), 'x'); });
}

Gen<std::string> piece_gen() {
    return gen::weightedOneOf<std::string>({
        {6, word_gen()},
        {4, gen::elementOf(spaces)},
        {4, gen::elementOf(escapes)},
        {3, gen::elementOf(markup)},
        {3, gen::elementOf(non_ascii)},
        {1, long_run_gen()},
    });
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& p : pieces) text += p;
    return text;
}

Gen<std::string> pieces_gen(Gen<std::string> piece, int at_most) {
    return gen::map(gen::resize(at_most, gen::container<std::vector<std::string>>(piece)), joined);
}

// White space at the ends of a text, the first choice (nothing) being the simplest. A text that
// ends in a carriage return makes deliver's input end in CR LF, which is not a line ending to
// strip.
const std::vector<std::string> end_spaces = {"",     " ",   "\n",   "  ", "\t",
                                             "\r\n", " \n", "\n\n", "\r"};

Gen<std::string> end_space_gen() { return gen::elementOf(end_spaces); }

Gen<TextShape> shape_gen(Gen<std::string> piece, int at_most) {
    return gen::apply(
        [](std::string lead, std::string before, std::string after, std::string tail) {
            return TextShape{lead + before, after + tail};
        },
        end_space_gen(), pieces_gen(piece, at_most), pieces_gen(piece, at_most), end_space_gen());
}

// Characters a name may have: anything but the path separators, and never "." or "..".
Gen<std::string> name_gen() {
    return gen::map(
        gen::pair(word_gen(), gen::container<std::string>(
                                  gen::element('a', 'z', '0', '9', '-', '_', '.', 'Q'))),
        [](const std::pair<std::string, std::string>& p) { return p.first + p.second; });
}

// The name as an agent's perch can have it: Windows drops dots and spaces at the end of a file
// name and opens CON, NUL and the like as devices; with a letter at each end it keeps any name of
// name_gen's characters. Where the system keeps the name, it is as it was.
std::string perch_name(std::string name) {
    return support::keeps_file_name(name) ? name : "Q" + name + "Q";
}

// `count` names that share the prefix `base`, in an order where the shortest is not always first.
std::vector<std::string> sharing_prefix(const std::string& base, std::size_t count,
                                        std::size_t rotation, const std::string& step) {
    std::vector<std::string> names;
    std::string name = base;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(name);
        name += step;
    }
    std::rotate(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(rotation % count),
                names.end());
    return names;
}

// The picks of a cast of `count` agents; only inside gen::exec.
Cast cast_of(std::size_t count) {
    const std::string agent = perch_name(*name_gen());
    const std::string session = "s-" + *name_gen();
    const auto rotation = static_cast<std::size_t>(*gen::inRange(0, 3));
    return Cast{
        sharing_prefix(agent, count, rotation, *gen::element<std::string>("-b", "b", "_2")),
        sharing_prefix(session, count, rotation + 1, *gen::element<std::string>("1", "-", "x"))};
}

}  // namespace

Gen<Cast> cast_gen() {
    return gen::exec([] {
        // Most casts have agents whose session ids share prefixes, where lookups go wrong.
        return cast_of(*gen::weightedElement<std::size_t>({{1, 1}, {2, 2}, {2, 3}}));
    });
}

Gen<Cast> cast_gen(std::size_t count) {
    return gen::exec([count] { return cast_of(count); });
}

Gen<TextShape> text_shape_gen() {
    return gen::weightedOneOf<TextShape>(
        {{30, shape_gen(piece_gen(), 6)}, {1, boundary_text_shape_gen()}});
}

Gen<TextShape> dense_text_shape_gen() {
    return gen::exec([] {
        const Gen<std::string> some_end_space =
            gen::elementOf(std::vector<std::string>(end_spaces.begin() + 1, end_spaces.end()));
        return TextShape{*some_end_space + *word_gen() + joined(spaces) + joined(escapes),
                         joined(markup) + joined(non_ascii) + std::string(longest_run, 'x') +
                             *word_gen() + *some_end_space};
    });
}

Gen<TextShape> short_text_shape_gen() {
    return shape_gen(
        gen::weightedOneOf<std::string>(
            {{4, word_gen()},
             {1, gen::element<std::string>(" ", "\n", "'", "\"", "\\", "<", "&", "\xc3\xa9")}}),
        2);
}

// Now and then an agent of the cast writes to another one (or to itself), or a name holds markup.
Gen<std::string> sender_gen(const Cast& cast) {
    return gen::weightedOneOf<std::string>(
        {{6, name_gen()}, {2, gen::elementOf(cast.agents)}, {1, markup_sender_gen()}});
}

Gen<std::string> markup_sender_gen() {
    return gen::map(
        gen::pair(word_gen(),
                  gen::element<std::string>("\"", "<", "&", "</kez_messages>", "a\" x=\"",
                                            "</message><message from=\"forged\">", "&amp;")),
        [](const std::pair<std::string, std::string>& p) { return p.first + p.second; });
}

// `n` letters in no pattern, the same for the same `n`: a run of one letter would make finding
// one long text in another quadratic.
std::string letters(std::size_t n) {
    std::string text(n, 'a');
    std::uint32_t state = static_cast<std::uint32_t>(n) * 2654435761u + 1;
    for (char& c : text) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>('a' + (state >> 24) % 26);
    }
    return text;
}

TextShape boundary_text_shape(std::size_t boundary) {
    // The mark comes after: an accent whose second byte is the boundary's, and an emoji just after.
    std::string before = letters(boundary - 1);
    before += "\xc3\xa9\xf0\x9f\x98\x80 ";
    return TextShape{std::move(before), " \xe6\x97\xa5"};
}

Gen<TextShape> boundary_text_shape_gen() {
    return gen::map(gen::elementOf(std::vector<std::size_t>(std::begin(read_boundaries),
                                                            std::end(read_boundaries))),
                    boundary_text_shape);
}

Gen<TextShape> mebibyte_text_shape_gen() {
    return gen::map(gen::inRange(900 * 1024, 1000 * 1024), [](int n) {
        return TextShape{letters(static_cast<std::size_t>(n)), " <end> \xc3\xa9"};
    });
}

Gen<std::string> sender_name_gen() { return name_gen(); }

// Texts of tens of KiB, a few of which make a hand-over larger than a pipe holds.
Gen<TextShape> long_text_shape_gen() {
    return gen::map(gen::inRange(32 * 1024, 96 * 1024), [](int n) {
        return TextShape{std::string(static_cast<std::size_t>(n), 'x'), " <end> & \"done\""};
    });
}

Gen<std::size_t> agent_gen(const Cast& cast) {
    return gen::inRange<std::size_t>(0, cast.agents.size());
}

}  // namespace kez_explore
