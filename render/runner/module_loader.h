// Loading the velmo~ module and finding its class, as the host does: the module runner's part.
#pragma once

#include <string>

#include "standin.h"

// The module file as built, found from this program's folder (Windows), or "" natively.
std::string default_module_path();

// Loads the module at `path` ("" for the default), runs its entry once per process, and
// returns the class it registered as "velmo~" in "box"; null with a message on failure that
// names the module as `shown` (the default's own path when `shown` is empty).
host_class* load_velmo_class(const std::string& path, const std::string& shown, std::string& error);
