/*
 * writeIldModel and writeRoom throw std::runtime_error on every call, and studioRooms returns an
 * empty list.
 */
#include "Generators.h"
#include <stdexcept>
namespace sofakit {
Report writeIldModel (double, const std::string&) { throw std::runtime_error("todo"); }
std::vector<RoomSpec> studioRooms() { return {}; }
Report writeRoom (const RoomSpec&, const std::string&) { throw std::runtime_error("todo"); }
}
