// The event types the capture pipeline knows: a display title, a one-line
// description and a class for each. The class only matters when the capture
// queue is full: losing a Critical or Important event is reported, losing a
// Coalescible one (and any type not listed here) is only counted.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarrow {

enum class EventClass { Critical = 0, Important = 1, Coalescible = 2 };

struct EventCatalogRow {
  std::string_view event_type;
  std::string_view title;
  std::string_view description;
  EventClass event_class;
};

// Every known type, once; lookups compare whole names, case-sensitively.
std::span<const EventCatalogRow> event_catalog();

std::string_view event_class_name(EventClass c);

// The catalogue title, or "Tarrow Event: <type>" for a type not listed.
std::string event_title(std::string_view event_type);
// The catalogue description, or "Tarrow event received: <type>".
std::string event_description(std::string_view event_type);
// The catalogue class; a type not listed is Coalescible.
EventClass event_class(std::string_view event_type);

// Whether a stored event may be named in a capture-activity notice: not one
// of the bookkeeping types, and not a payload that leaked a script object's
// repr ("object at 0x…").
bool batch_activity_event(std::string_view event_type, std::optional<std::string_view> payload);

}  // namespace tarrow
