# Makes the record database DB from the SQL scripts SCHEMA (table `data`) and SUPPORT (what the
# program keeps beside it) with the sqlite3 shell SQLITE3, only when DB does not exist yet: the
# build tree's file holds recorded rows and is never replaced.
# Run with cmake -P at build time, included by the install step.
if(EXISTS "${DB}")
  return()
endif()
get_filename_component(_db_dir "${DB}" DIRECTORY)
file(MAKE_DIRECTORY "${_db_dir}")
# Built under another name and renamed, so an interrupted build leaves no half-made file.
set(_db_new "${DB}.new")
file(REMOVE "${_db_new}" "${_db_new}-journal" "${_db_new}.sql")
file(READ "${SCHEMA}" _db_schema)
file(READ "${SUPPORT}" _db_support)
file(WRITE "${_db_new}.sql" "${_db_schema}\nBEGIN;\n${_db_support}\nCOMMIT;\n")
execute_process(COMMAND "${SQLITE3}" -bail "${_db_new}"
                INPUT_FILE "${_db_new}.sql" RESULT_VARIABLE _db_rc OUTPUT_QUIET ERROR_VARIABLE _db_err)
file(REMOVE "${_db_new}.sql")
if(NOT _db_rc EQUAL 0)
  file(REMOVE "${_db_new}" "${_db_new}-journal")
  message(FATAL_ERROR "Could not create ${DB} from ${SCHEMA} and ${SUPPORT}: ${_db_err}")
endif()
file(RENAME "${_db_new}" "${DB}")
message(STATUS "Created ${DB}")
