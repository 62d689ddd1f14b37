# SPDX-License-Identifier: MIT
# Compresses one file as Debian wants its documents: gzip -9n (no name, no time stamp).
#
#   cmake -DINPUT=<file> -DOUTPUT=<file.gz> -P gzip.cmake
execute_process(COMMAND gzip -9n -c ${INPUT} OUTPUT_FILE ${OUTPUT}.tmp COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
