#pragma once

// The APEv2 items the player shows, picked out of a tag within bounds.
// No library at hand reads only some items of a tag: TagLib's APE reader,
// the one the engine links, parses every item the footer claims into a map,
// each value copied whole, with no bound on their number or size. So the
// item list is walked here, reading only the few items wanted, and TagLib
// is given a small tag of just those, to read their texts as it always has
// (UTF-8, several values, the year's number).

#include <optional>
#include <sys/types.h>
#include <taglib/tbytevector.h>

namespace mp3play::tags {

// The APE tag that ends at `end`, cut down to its title, artist, album and
// year items (items, then footer): absent when there is no tag there or it
// holds none of them.
std::optional<TagLib::ByteVector> readShownApeItems(int fd, off_t end);

} // namespace mp3play::tags
