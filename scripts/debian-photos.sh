#!/usr/bin/env bash
# Puts real photographs that Debian packages ship into the folder given, for
# the tests that need them, without installing those packages: darknet's dog
# and person, scikit-image's astronaut, cameraman and coffee, and matplotlib's
# portrait of an admiral. The packages are fetched with apt and unpacked with
# dpkg-deb into the folder; a second run finds the photographs there and does
# nothing.
set -euo pipefail
out=${1:?usage: debian-photos.sh FOLDER}
photos=(dog.jpg person.jpg astronaut.png camera.png coffee.png grace_hopper.jpg)
done_already=1
for p in "${photos[@]}"; do [[ -s $out/$p ]] || done_already=0; done
((done_already)) && exit 0

mkdir -p "$out"
work=$(mktemp -d "$out/.unpack-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get download darknet python3-skimage python-matplotlib-data >/dev/null 2>apt.err; then
  # apt's package lists may not be there yet on a fresh machine.
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -q >/dev/null
  apt-get download darknet python3-skimage python-matplotlib-data >/dev/null
fi
for deb in ./*.deb; do dpkg-deb -x "$deb" root; done
cp root/usr/share/darknet/data/dog.jpg root/usr/share/darknet/data/person.jpg \
   root/usr/lib/python3/dist-packages/skimage/data/astronaut.png \
   root/usr/lib/python3/dist-packages/skimage/data/camera.png \
   root/usr/lib/python3/dist-packages/skimage/data/coffee.png \
   root/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg "$out/"
