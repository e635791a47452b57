#!/usr/bin/env python3
# Builds the show's figure, data/models/figure01.obj with figure01.mtl: a standing
# mannequin of ellipsoids (head, neck, torso, pelvis, limbs, hands, feet), each with
# outward normals and spherical UVs, about 4000 triangles in all.
#
# Units: the importer's node tree scales the mesh by 0.25 in the show (0.5 per level,
# root and object node), and the scenes place the model's origin 10 units below the
# view's centre at a distance of 50. The figure is therefore about 170 units tall
# with its feet at y = -82, so that it stands on the bottom of the picture.
#
# The texture path in the material is relative to the show's working directory (the
# engine opens it from there, not from the model's folder).
#
#   python3 tools/content/gen_model.py [output root, default: the repository's root]
import math
import os
import sys

RINGS = 10       # latitude steps per part
SEGMENTS = 14    # longitude steps per part
SKIN = "data/models/figure01_skin.jpg"


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def scale(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(a):
    n = math.sqrt(dot(a, a))
    return scale(a, 1.0 / n) if n > 0 else (0.0, 1.0, 0.0)


class Mesh:
    def __init__(self):
        self.v, self.vn, self.vt, self.f = [], [], [], []

    def ellipsoid(self, centre, axes, radii, u0=0.0, u1=1.0, v0=0.0, v1=1.0):
        """An ellipsoid around centre with orthonormal axes (x, y, z) and radii (a, b, c);
        the poles lie on the y axis. UVs cover [u0,u1] x [v0,v1] of the skin."""
        ax, ay, az = axes
        a, b, c = radii
        base = len(self.v)
        for i in range(RINGS + 1):
            th = math.pi * i / RINGS              # 0 at the top pole
            st, ct = math.sin(th), math.cos(th)
            for j in range(SEGMENTS + 1):
                ph = 2.0 * math.pi * j / SEGMENTS
                sp, cp = math.sin(ph), math.cos(ph)
                lx, ly, lz = a * st * sp, b * ct, c * st * cp
                p = add(centre, add(add(scale(ax, lx), scale(ay, ly)), scale(az, lz)))
                ln = (st * sp / a, ct / b, st * cp / c)
                n = norm(add(add(scale(ax, ln[0]), scale(ay, ln[1])), scale(az, ln[2])))
                self.v.append(p)
                self.vn.append(n)
                self.vt.append((u0 + (u1 - u0) * j / SEGMENTS, v1 - (v1 - v0) * i / RINGS))
        row = SEGMENTS + 1
        for i in range(RINGS):
            for j in range(SEGMENTS):
                p00 = base + i * row + j
                p01 = p00 + 1
                p10 = p00 + row
                p11 = p10 + 1
                # Counter-clockwise seen from outside.
                if i != 0:
                    self.f.append((p00, p10, p01))
                if i != RINGS - 1:
                    self.f.append((p01, p10, p11))

    def limb(self, p0, p1, r, uv):
        """An ellipsoid stretched from p0 to p1 with radius r across."""
        axis = sub(p1, p0)
        length = math.sqrt(dot(axis, axis))
        ay = norm(axis)
        ref = (0.0, 0.0, 1.0) if abs(ay[2]) < 0.9 else (1.0, 0.0, 0.0)
        ax = norm(cross(ay, ref))
        az = cross(ax, ay)
        centre = scale(add(p0, p1), 0.5)
        self.ellipsoid(centre, (ax, ay, az), (r, length * 0.5 + r * 0.6, r), *uv)


def build():
    m = Mesh()
    upright = ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))
    # The skin is split into four bands of UV space: head, body, arms, legs.
    head_uv = (0.0, 1.0, 0.75, 1.0)
    body_uv = (0.0, 1.0, 0.5, 0.75)
    arm_uv = (0.0, 1.0, 0.25, 0.5)
    leg_uv = (0.0, 1.0, 0.0, 0.25)
    m.ellipsoid((0.0, 75.0, 0.5), upright, (9.5, 12.0, 10.5), *head_uv)
    m.limb((0.0, 58.0, 0.0), (0.0, 66.0, 0.0), 4.6, body_uv)
    m.ellipsoid((0.0, 41.0, 0.0), upright, (17.5, 19.0, 10.0), *body_uv)
    m.ellipsoid((0.0, 14.0, 0.0), upright, (14.0, 13.5, 9.0), *body_uv)
    for s in (-1.0, 1.0):
        shoulder = (s * 19.5, 53.0, 0.0)
        elbow = (s * 25.0, 27.0, 2.0)
        wrist = (s * 28.0, 3.0, 6.0)
        m.ellipsoid((s * 17.0, 54.0, 0.0), upright, (6.5, 5.0, 6.0), *arm_uv)
        m.limb(shoulder, elbow, 4.6, arm_uv)
        m.limb(elbow, wrist, 3.9, arm_uv)
        m.limb(wrist, (s * 29.5, -9.0, 7.5), 2.8, arm_uv)
        hip = (s * 8.0, 5.0, 0.0)
        knee = (s * 9.0, -37.0, 2.0)
        ankle = (s * 9.5, -74.0, 0.0)
        m.limb(hip, knee, 6.8, leg_uv)
        m.limb(knee, ankle, 5.0, leg_uv)
        m.limb((s * 9.5, -79.0, -2.0), (s * 10.0, -80.0, 11.0), 3.2, leg_uv)
    return m


def write(m, root):
    models = os.path.join(root, "data", "models")
    os.makedirs(models, exist_ok=True)
    with open(os.path.join(models, "figure01.mtl"), "w", newline="\n") as f:
        f.write("# The figure's one material: its skin texture, named from the working directory.\n")
        f.write("newmtl skin\n")
        f.write("Ka 0.200 0.200 0.200\n")
        f.write("Kd 1.000 1.000 1.000\n")
        f.write("Ks 0.300 0.300 0.300\n")
        f.write("Ns 24.000\n")
        f.write("d 1.000\n")
        f.write("illum 2\n")
        f.write("map_Kd %s\n" % SKIN)
    with open(os.path.join(models, "figure01.obj"), "w", newline="\n") as f:
        f.write("# figure01: a standing mannequin, %d vertices, %d triangles.\n" % (len(m.v), len(m.f)))
        f.write("mtllib figure01.mtl\n")
        f.write("o figure01\n")
        for p in m.v:
            f.write("v %.4f %.4f %.4f\n" % p)
        for t in m.vt:
            f.write("vt %.5f %.5f\n" % t)
        for n in m.vn:
            f.write("vn %.5f %.5f %.5f\n" % n)
        f.write("usemtl skin\n")
        f.write("s 1\n")
        for a, b, c in m.f:
            f.write("f %d/%d/%d %d/%d/%d %d/%d/%d\n" % (a + 1, a + 1, a + 1, b + 1, b + 1, b + 1, c + 1, c + 1, c + 1))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    write(build(), root)


if __name__ == "__main__":
    main()
