# Plays one round with the installed game through a pipe: length 3, then 0,
# which is never the repeated value (the series holds 1 ... 6), so the round
# is lost. Then checks the usage line under the installed name. The game is
# started by its name, found on PATH in the installed games directory, as a
# player starts it.
# Usage: cmake -DGAMES_DIR=<installed games dir> -DPROGRAM=<installed name>
#              -DWORK_DIR=<scratch dir> -P install_game.cmake

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/answers "3\n0\n")
if(NOT EXISTS ${GAMES_DIR}/${PROGRAM})
    message(FATAL_ERROR "${GAMES_DIR}/${PROGRAM} is not there")
endif()
set(ENV{PATH} "${GAMES_DIR}:$ENV{PATH}")

execute_process(COMMAND ${PROGRAM} Tester WORKING_DIRECTORY ${WORK_DIR}
                INPUT_FILE ${WORK_DIR}/answers
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result STREQUAL "0" OR NOT err STREQUAL "")
    message(FATAL_ERROR "Round ended with ${result}, standard error:\n${err}")
endif()
set(numbers "Numbers: +[1-6] +[1-6] +[1-6]\n")
if(NOT out MATCHES "^Wie viele Zahlen sollen gezeigt werden: ${numbers}Welche Zahl kommt doppelt vor: Leider ist 0 nicht korrekt\\. Richtig waere [1-6] gewesen\\.\n")
    message(FATAL_ERROR "Unexpected dialogue:\n${out}")
endif()
file(STRINGS ${WORK_DIR}/highscores.txt lines)
list(GET lines 0 version)
if(NOT version STREQUAL "highscores v1")
    message(FATAL_ERROR "highscores.txt starts with '${version}'")
endif()

execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result STREQUAL "1" OR NOT out STREQUAL "" OR NOT err STREQUAL "Usage: ${PROGRAM} <player name>\n")
    message(FATAL_ERROR "Without a name: status ${result}, output '${out}', error '${err}'")
endif()
