// Room for a text that grows very large (an answer of hundreds of megabytes). Filling fresh
// memory one 4 KiB page at a time costs more than writing the text itself, so the room is asked
// for on huge pages where the system offers them (plain pages otherwise; the text is the same).
#pragma once

#include <cstddef>
#include <string>

namespace quelvora {

// Makes sure `text` can take `more` bytes beyond its size without growing again; grows to at
// least twice its capacity, so appending through it stays linear.
void make_room(std::string& text, std::size_t more);

}  // namespace quelvora
