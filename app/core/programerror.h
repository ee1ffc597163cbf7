// The error the program's lower layers raise with a short text for the user or the host (engine
// binding, file reading and writing, colour conversion); main and the file commands catch it.
#pragma once

#include <stdexcept>
#include <string>

class ProgramError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
