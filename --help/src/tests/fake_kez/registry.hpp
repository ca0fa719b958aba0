// Every fault the double knows: the faults of every suite program's table. A program that gets a
// fault table of its own adds it in registry.cpp.
#pragma once

#include <string>

#include "fault.hpp"

// The fault of that name in any program's table; nullptr when there is none.
const fake_kez::Fault* find_fault(const std::string& name);
