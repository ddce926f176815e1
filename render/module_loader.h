// Loading the velmo~ module and finding its class, as the host does.
#pragma once

#include <string>

#include "standin.h"

// The module file that sits beside this program (Windows), or "" natively.
std::string default_module_path();

// Loads the module at `path` ("" for the default), runs its entry once per process, and
// returns the class it registered as "velmo~" in "box"; null with a message on failure.
host_class* load_velmo_class(const std::string& path, std::string& error);
