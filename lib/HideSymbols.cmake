# Turns the static library ARCHIVE into one object whose only global symbols are the API's
# (jls_*): the objects are linked together, so that their references to one another are
# resolved, and everything else is made local. Run with -DARCHIVE= -DLINKER= -DOBJCOPY= -DNM= -DAR=.
get_filename_component(folder ${ARCHIVE} DIRECTORY)
set(object ${folder}/jls-combined.o)
execute_process(COMMAND ${LINKER} -r -o ${object} --whole-archive ${ARCHIVE} COMMAND_ERROR_IS_FATAL ANY)
# objcopy makes no unique symbol (the standard library's function-local statics) local: they
# become weak first.
execute_process(COMMAND ${NM} --defined-only ${object} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[0-9a-f]+ u [^\n]+" unique "${symbols}")
set(weaken)
foreach(line ${unique})
  string(REGEX REPLACE "^[0-9a-f]+ u " "" name "${line}")
  list(APPEND weaken --weaken-symbol=${name})
endforeach()
# Its section groups (inline functions, template instances) are dissolved too: a program's own
# copy of such a group would otherwise replace the library's, whose calls then point at
# symbols made local in a section the linker dropped.
execute_process(COMMAND ${OBJCOPY} --remove-section=.group ${weaken} ${object} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --wildcard --keep-global-symbol=jls_* ${object} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${ARCHIVE})
execute_process(COMMAND ${AR} rcs ${ARCHIVE} ${object} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${object})
