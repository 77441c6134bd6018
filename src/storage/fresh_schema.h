// A new library's schema in one go. Made the usual way, a new library runs
// every column migration as its own ALTER TABLE, and SQLite reads the whole
// schema again after each one: some sixty of them were most of a fresh
// start's time. The build runs init_schema once on a scratch file and keeps
// the statements of the schema it ends with (sqlite_master's, in its order);
// a library that holds no schema object yet is given those in one
// transaction, and init_schema then runs its steps as on any library (they
// find every table and column present, and write the rows a new library
// gets). Without kept statements, or on a library with anything in it, the
// steps alone make the schema, as before.
#pragma once

#include <string_view>
#include <vector>

namespace tarrow {

// The statements the build kept, for init_schema to use from now on; an
// empty list turns the shortcut off.
void use_fresh_schema(std::vector<std::string_view> statements);
const std::vector<std::string_view>& fresh_schema();

// The kept statements, from the generated source (the program and the tests
// that compare both ways link it).
std::vector<std::string_view> built_fresh_schema();

}  // namespace tarrow
