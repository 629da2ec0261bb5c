# The README as the installed guide: without the build commands that open it
# (all between the title and the first section) and without the parts marked
# for a clone, which speak of the build, the code and the tests.
3,/^## /{
  /^## /!d
}
/^<!-- clone -->$/,/^<!-- \/clone -->$/d
