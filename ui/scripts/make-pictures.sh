#!/bin/sh
# Draws the window icons and the onboarding pictures with ffmpeg's own
# generators, so the pictures in public/ are ours and can be made again:
#   npm run pictures
set -eu
cd "$(dirname "$0")/.."
out_icons=public/window-icons
out_onboarding=public/onboarding
mkdir -p "$out_icons" "$out_onboarding"

ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# icon SIZE BG FG DOT OUT
# A rounded square holding a ring around a dot: the moment Orvy finds.
# Colours are "r g b".
icon() {
  s=$1
  set -- "$@"
  bg=$2; fg=$3; dot=$4; out=$5
  c="($s/2)"
  half="($s*0.44)"; corner="($s*0.2)"
  r1="($s*0.2)"; r2="($s*0.29)"; rd="($s*0.085)"
  sq="clip(0.5-(hypot(max(abs(X-$c)-($half-$corner),0),max(abs(Y-$c)-($half-$corner),0))-$corner),0,1)"
  d="hypot(X-$c+0.5,Y-$c+0.5)"
  ring="clip(0.5-(abs($d-($r1+$r2)/2)-($r2-$r1)/2),0,1)"
  spot="clip(0.5-($d-$rd),0,1)"
  chan() { # bg fg dot
    echo "$1*(1-$ring-$spot)+$2*$ring+$3*$spot"
  }
  set -- $bg; br=$1 bgc=$2 bb=$3
  set -- $fg; fr=$1 fgc=$2 fb=$3
  set -- $dot; dr=$1 dg=$2 db=$3
  ff -f lavfi -i "color=c=black@0:s=${s}x${s},format=rgba" -frames:v 1 \
    -vf "geq=r='$(chan $br $fr $dr)':g='$(chan $bgc $fgc $dg)':b='$(chan $bb $fb $db)':a='255*$sq'" \
    -pix_fmt rgba "$out"
}

purple="106 63 181"; lilac="241 236 250"; ground="244 240 250"; fern="126 196 135"; green="63 125 70"
# light: for a light bar or title bar; dark: for a dark one.
icon 256 "$purple" "$ground" "$fern" "$out_icons/light.png"
icon 256 "$lilac" "$purple" "$green" "$out_icons/dark.png"
icon 512 "$purple" "$ground" "$fern" "$out_icons/dock-light.png"
icon 512 "$lilac" "$purple" "$green" "$out_icons/dock-dark.png"

# scene W H SKY_TOP SKY_BOTTOM SUN(x y r) SUN_COLOUR FAR_HILL NEAR_HILL WAVE OUT
# A landscape frame: a sky, a sun, two lines of hills.
scene() {
  w=$1; h=$2; top=$3; bottom=$4; sun=$5; sunc=$6; far=$7; near=$8; wave=$9; shift 9; out=$1
  set -- $sun; sx=$1; sy=$2; sr=$3
  farline="($h*0.58+$h*0.05*sin(X/($w*0.13)+$wave)+$h*0.03*sin(X/($w*0.05)))"
  nearline="($h*0.74+$h*0.06*sin(X/($w*0.21)+2*$wave)+$h*0.02*sin(X/($w*0.07)+1))"
  s="clip($sr-hypot(X-$sx,Y-$sy),0,1)"
  fh="clip(Y-$farline,0,1)"
  nh="clip(Y-$nearline,0,1)"
  chan() { # top bottom sun far near
    sky="($1+($2-$1)*Y/$h)"
    echo "(($sky*(1-$s)+$3*$s)*(1-$fh)+$4*$fh)*(1-$nh)+($5*(1-0.25*(Y-$nearline)/$h))*$nh"
  }
  set -- $top; t1=$1 t2=$2 t3=$3
  set -- $bottom; b1=$1 b2=$2 b3=$3
  set -- $sunc; s1=$1 s2=$2 s3=$3
  set -- $far; f1=$1 f2=$2 f3=$3
  set -- $near; n1=$1 n2=$2 n3=$3
  ff -f lavfi -i "color=c=black:s=${w}x${h},format=rgb24" -frames:v 1 \
    -vf "geq=r='$(chan $t1 $b1 $s1 $f1 $n1)':g='$(chan $t2 $b2 $s2 $f2 $n2)':b='$(chan $t3 $b3 $s3 $f3 $n3)'" \
    -c:v libwebp -quality 72 "$out"
}

scene 640 360 "92 70 160" "242 190 150" "470 118 44" "255 226 140" "120 96 170" "52 84 62" 0.3 "$out_onboarding/cut.webp"
scene 480 360 "30 40 90" "230 140 120" "150 150 36" "255 240 200" "70 60 120" "28 40 58" 1.7 "$out_onboarding/still.webp"
scene 270 480 "120 200 230" "250 240 210" "190 150 30" "255 250 220" "96 150 110" "52 100 60" 0.9 "$out_onboarding/clip-1.webp"
scene 270 480 "60 30 90" "255 150 120" "80 250 40" "255 210 120" "110 60 110" "40 24 60" 2.4 "$out_onboarding/clip-2.webp"
scene 270 480 "169 138 219" "244 240 250" "200 120 30" "255 255 255" "126 196 135" "63 125 70" 4.1 "$out_onboarding/clip-3.webp"
