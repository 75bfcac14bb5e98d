// Files built into the executable: the app under "app/", the player
// libraries under "lib/".
#pragma once

#include <optional>
#include <string_view>

namespace tavrin {

// The bytes of a built-in file, by its name (e.g. "app/index.html").
std::optional<std::string_view> embeddedFile(std::string_view name);

}  // namespace tavrin
