#!/usr/bin/env bash
# The peer of the batch benchmark: describing a file area the way it is done
# without naro, a shell loop that starts the archive's own program once per
# archive and sed once per text file, appending everything to one listing.
#
#   cd AREA && peer.sh LISTING SCRATCH
#
# ARJ archives are extracted with `arj e` into SCRATCH, a directory outside the
# area, and the description is appended from there by the shell itself; the
# other programs print it. Files of other kinds (pictures) get the line for an
# unsupported file.
#
# The kind comes from the extension, as such loops do; naro reads every file's
# first bytes instead. The dates of all files come from one find, and the
# descriptions are appended as the programs print them, without naro's
# indenting or line-end handling, so the loop does a little less than naro.
set -u
export LC_ALL=C

listing=${1:?usage: peer.sh LISTING SCRATCH}
scratch=${2:?usage: peer.sh LISTING SCRATCH}
diz=$scratch/FILE_ID.DIZ
tab=$'\t'
: >"$diz"

find . -maxdepth 1 -type f ! -name '.*' ! -name DIR.TXT ! -name FILE_ID.DIZ \
    -printf "%f${tab}%Ty%Tm%Td\n" | sort |
while IFS=$tab read -r name date; do
  printf '%s P %s\n' "$name" "$date"
  file=./$name  # a name beginning with '-' is never taken for an option
  case $name in
    *.[Zz][Ii][Pp])
      unzip -p "$file" FILE_ID.DIZ 2>/dev/null || echo " File has no FILE_ID.DIZ.." ;;
    *.[Ll][Zz][Hh] | *.[Ll][Hh][Aa])
      # lhasa lower-cases the names of DOS archives.
      lhasa pq "$file" file_id.diz 2>/dev/null ;;
    *.[Aa][Rr][Jj])
      # The description is emptied after use (no process), so an archive
      # without one does not show the one before.
      arj e -+ -i -y "$file" "-ht$scratch" FILE_ID.DIZ >/dev/null 2>&1
      if [[ -s $diz ]]; then
        while IFS= read -r line || [[ -n $line ]]; do printf '%s\n' "$line"; done <"$diz"
        : >"$diz"
      else
        echo " File has no FILE_ID.DIZ.."
      fi ;;
    *.[Tt][Xx][Tt] | *.[Nn][Ff][Oo] | *.[Dd][Oo][Cc])
      sed -n '/^@BEGIN_FILE_ID\.DIZ/,/^@END_FILE_ID\.DIZ/{//!p}' "$file" ;;
    *.[Ee][Xx][Ee] | *.[Cc][Oo][Mm])
      tail -c 27000 "$file" | sed -n '/FLID/,/\x00\x00FL/{s/.*FLID//;s/\x00\x00FL.*//;p}' ;;
    *)
      echo " Unsupported File Type." ;;
  esac
done >"$listing"
