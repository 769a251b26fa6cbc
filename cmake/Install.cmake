# Install rules and the Debian package are defined here.
