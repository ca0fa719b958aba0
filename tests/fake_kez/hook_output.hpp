// hook-check's output as the bundled kez writes it, and the ways faults change it. The double
// escapes as the bundled kez does, with text::xml_escape.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fault.hpp"
#include "spool.hpp"

namespace fake_kez {

std::string replace_all(std::string text, const std::string& from, const std::string& to);

std::string xml_unescaped(std::string text);

// hook-check's output for these messages, as the bundled kez writes it.
std::string hook_output(const std::vector<SpoolMessage>& messages);

// Whether hook-check's output holds this message's body as the bundled kez writes it.
bool output_holds(const std::string& out, const SpoolMessage& m);

// Rewrites hook-check's hookSpecificOutput, keeping everything else; output that is not that
// document stays as it is.
void change_hook_output(Outcome& o, const std::function<void(nlohmann::ordered_json&)>& change);
void change_context(Outcome& o, const std::function<void(std::string&)>& change);

// The <message> elements of a context (one after the other, as the bundled kez writes them) in
// reverse order.
void reverse_messages(std::string& context);

// JSON's \n escapes written as raw line feeds, as a JSON document built by concatenation has them.
std::string with_raw_line_feeds(const std::string& json);

// Each byte of UTF-8 text read as a Latin-1 character and encoded again: "é" becomes "Ã©".
std::string encoded_twice(const std::string& text);

}  // namespace fake_kez
