/*
 * Works out the place of one test program among several that run as a group, from lists passed in
 * environment variables. The constructor takes over the lists only if they name this program, and
 * the queries then compare its name with them to decide on report paths and on what to keep quiet
 * about.
 */
#include "harness/shared_run.hpp"

#include <algorithm>
#include <sstream>

namespace harness {
namespace {

// Splits on runs of white space; an unset or blank variable gives an empty list.
std::vector<std::string> words(const std::optional<std::string>& text) {
    std::vector<std::string> found;
    if (!text) return found;
    std::istringstream in(*text);
    for (std::string word; in >> word;) found.push_back(word);
    return found;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

SharedRun::SharedRun(std::string program, std::vector<std::string> programs,
                     std::vector<std::string> selecting, std::vector<std::string> options)
    : program_(std::move(program)) {
    // Tests program_, since the parameter has already been moved from. A list that does not name
    // this program is dropped together with the other two.
    if (!contains(programs, program_)) return;
    programs_ = std::move(programs);
    selecting_ = std::move(selecting);
    options_ = std::move(options);
}

SharedRun SharedRun::from_environment(const std::string& program,
                                      const EnvironmentLookup& environment) {
    if (!environment) return {};
    return {program, words(environment(shared_run_programs_variable)),
            words(environment(shared_run_selecting_variable)),
            words(environment(shared_run_options_variable))};
}

bool SharedRun::first() const { return !alone() && programs_.front() == program_; }

bool SharedRun::last() const { return !alone() && programs_.back() == program_; }

std::string SharedRun::junit_path(const std::string& path) const {
    // The first program keeps the path as given. For a later program "b", both "out.xml" and "out"
    // become "out.b.xml", so the programs do not overwrite each other's report.
    if (alone() || first()) return path;
    const std::string suffix = ".xml";
    const bool has_suffix = path.size() >= suffix.size() &&
                            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    return path.substr(0, has_suffix ? path.size() - suffix.size() : path.size()) + "." + program_ +
           suffix;
}

// True only when this program selects nothing while some other one does; if none selects anything,
// each still speaks up.
bool SharedRun::quiet(bool selects_nothing) const {
    return !alone() && selects_nothing &&
           std::any_of(selecting_.begin(), selecting_.end(),
                       [&](const std::string& name) { return name != program_; });
}

// Whether a program ahead of this one in the group's order selects any cases; the walk stops at
// this program's own name.
bool SharedRun::listed_before() const {
    for (const std::string& name : programs_) {
        if (name == program_) return false;
        if (contains(selecting_, name)) return true;
    }
    return false;
}

}  // namespace harness
