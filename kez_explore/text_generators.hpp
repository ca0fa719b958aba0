// The generators that aim where kez's bugs hide: texts with white space at either end, line
// feeds and CR LF, quotes, backslashes, markup and the wrapper's own tags, non-ASCII, tens of KiB;
// sender names of every allowed kind; one to three agents whose names and session ids share
// prefixes.
#pragma once

#include <rapidcheck.h>

#include <string>
#include <vector>

namespace kez_explore {

// The agents of one history, each with its session id.
struct Cast {
    std::vector<std::string> agents;
    std::vector<std::string> sessions;
    // The last `late` agents have no perch when the history starts: each appears at a step of its
    // own (agent_appears_step). Only single steps name an agent that may not be there yet.
    std::size_t late = 0;
};

// A text to deliver or seed, around the unique mark the history puts in its middle (see
// History::text_for); the parts hold no digits, so no text can contain another's mark.
struct TextShape {
    std::string before;
    std::string after;
};

rc::Gen<Cast> cast_gen();
// A cast of `count` agents (one to three).
rc::Gen<Cast> cast_gen(std::size_t count);
rc::Gen<TextShape> text_shape_gen();
// One text with every kind of piece in it, white space at both ends and the longest run of them.
rc::Gen<TextShape> dense_text_shape_gen();
// Short texts, for the dozens of rows seeded at once.
rc::Gen<TextShape> short_text_shape_gen();
// Texts of 32 to 96 KiB.
rc::Gen<TextShape> long_text_shape_gen();
// A text that a reader reading in blocks of 4 KiB, 64 KiB or 1 MiB cuts inside a multi-byte
// character, whatever the number in its mark.
rc::Gen<TextShape> boundary_text_shape_gen();
inline constexpr std::size_t read_boundaries[] = {4 * 1024, 64 * 1024, 1024 * 1024};
TextShape boundary_text_shape(std::size_t boundary);
// Texts close to 1 MiB each, a few of which make several MiB wait at once.
rc::Gen<TextShape> mebibyte_text_shape_gen();
rc::Gen<std::string> sender_gen(const Cast& cast);
// A sender's name holding markup and quotes, which may not forge a message in the context.
rc::Gen<std::string> markup_sender_gen();
// A sender's name, picked without regard to the cast.
rc::Gen<std::string> sender_name_gen();
// Which agent of `cast` a step is for.
rc::Gen<std::size_t> agent_gen(const Cast& cast);

}  // namespace kez_explore
