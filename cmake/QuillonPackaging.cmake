# Debian packages of the build, through CPack.
