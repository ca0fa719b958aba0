#include "text_generators.hpp"

#include <algorithm>

namespace kez_explore {
namespace {

using rc::Gen;
namespace gen = rc::gen;

Gen<std::string> word_gen() {
    return gen::nonEmpty(
        gen::container<std::string>(gen::inRange('a', static_cast<char>('z' + 1))));
}

// The pieces a text is made of. Each is something a kez has been known to mangle: white space it
// trims, characters it escapes twice or not at all, markup that closes its wrapper, bytes beyond
// ASCII it cuts in the middle.
Gen<std::string> piece_gen() {
    return gen::weightedOneOf<std::string>({
        {6, word_gen()},
        {4, gen::element<std::string>(" ", "  ", "\t", "\n", "\r\n", "\n\n")},
        {4, gen::element<std::string>("\"", "'", "\"\"", "''", "\\", "\\\\", "\\n", "\\\"",
                                      "\\u00e9")},
        {3, gen::element<std::string>("<", ">", "&", "&amp;", "&lt;", "]]>", "<![CDATA[",
                                      "<kez_messages>", "</kez_messages>", "<message from=\"x\">",
                                      "</message>")},
        {3, gen::element<std::string>("\xc3\xa9", "e\xcc\x81", "\xf0\x9f\x98\x80", "\xe6\x97\xa5",
                                      "\xc3\x9f", "\xe2\x80\x94")},
        {1, gen::map(gen::inRange(8 * 1024, 48 * 1024),
                     [](int n) { return std::string(static_cast<std::size_t>(n), 'x'); })},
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
Gen<std::string> end_space_gen() {
    return gen::element<std::string>("", " ", "\n", "  ", "\t", "\r\n", " \n", "\n\n", "\r");
}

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

}  // namespace

Gen<Cast> cast_gen() {
    return gen::exec([] {
        // Most casts have agents whose session ids share prefixes, where lookups go wrong.
        const auto count = *gen::weightedElement<std::size_t>({{1, 1}, {2, 2}, {2, 3}});
        const std::string agent = *name_gen();
        const std::string session = "s-" + *name_gen();
        const auto rotation = static_cast<std::size_t>(*gen::inRange(0, 3));
        return Cast{
            sharing_prefix(agent, count, rotation, *gen::element<std::string>("-b", "b", "_2")),
            sharing_prefix(session, count, rotation + 1,
                           *gen::element<std::string>("1", "-", "x"))};
    });
}

Gen<TextShape> text_shape_gen() { return shape_gen(piece_gen(), 6); }

Gen<TextShape> short_text_shape_gen() {
    return shape_gen(
        gen::weightedOneOf<std::string>(
            {{4, word_gen()},
             {1, gen::element<std::string>(" ", "\n", "'", "\"", "\\", "<", "&", "\xc3\xa9")}}),
        2);
}

// Now and then an agent of the cast writes to another one (or to itself).
Gen<std::string> sender_gen(const Cast& cast) {
    return gen::weightedOneOf<std::string>({{3, name_gen()}, {1, gen::elementOf(cast.agents)}});
}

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
