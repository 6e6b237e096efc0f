#!/bin/sh
# Sample set-up command: records how it was called beside the product.
echo "$*" >> "$(dirname "$0")/../DATA/COMMANDS.LOG"
