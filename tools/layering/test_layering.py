"""Tests of the layering check and of the component count, over small module trees made in a
scratch folder: for the check, two module folders, `low` and `high` above it, with a
sub-folder row `high/part`, their sources compiled into static libraries by the C compiler
and the check run as the build runs it."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'layering.py')
COMPONENTS = os.path.join(HERE, 'components.py')
COMPILER = shutil.which('cc') or shutil.which('gcc')

TABLE = """\
low:
high/part: low
high: high/part
"""

SOURCES = {
    'low/include/low.h': 'int low_fn(void);\n',
    'low/src/low.c': '#include "low.h"\nint low_fn(void) { return 1; }\n',
    # A test of the lower folder may use the higher one: tests are not the module.
    'low/tests/low_test.c': '#include "high.h"\n',
    'high/part/include/part.h': 'int part_fn(void);\n',
    'high/part/src/part.c': '#include <low.h>\nint part_fn(void) { return low_fn(); }\n',
    'high/include/high.h': 'int high_fn(void);\n',
    'high/src/high.c': '#include "high.h"\n#include "part.h"\n'
                       'int high_fn(void) { return part_fn(); }\n',
}

LIBRARIES = {'low': ['low/src'], 'high/part': ['high/part/src'], 'high': ['high/src']}


class ScratchTree:
    """The scratch module tree, its libraries and the check run over them."""

    def __init__(self, root):
        self.root = root

    def write(self, relpath, text):
        path = os.path.join(self.root, relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)

    def build(self):
        """Every folder's sources compiled into lib<name>.a under build/<folder>, and the
        listing of those libraries."""
        listing = []
        includes = [f'-I{os.path.join(self.root, folder, "include")}' for folder in LIBRARIES]
        for folder, source_dirs in LIBRARIES.items():
            out = os.path.join(self.root, 'build', folder)
            os.makedirs(out, exist_ok=True)
            objects = []
            for source_dir in source_dirs:
                for name in sorted(os.listdir(os.path.join(self.root, source_dir))):
                    obj = os.path.join(out, name + '.o')
                    subprocess.run([COMPILER, '-c', *includes, '-o', obj,
                                    os.path.join(self.root, source_dir, name)], check=True)
                    objects.append(obj)
            lib = os.path.join(out, f'lib{os.path.basename(folder)}.a')
            subprocess.run(['ar', 'rcs', lib, *objects], check=True)
            listing.append(f'{folder}\t{lib}\n')
        self.write('build/libraries.txt', ''.join(listing))

    def check(self):
        result = subprocess.run([sys.executable, CHECK, '--source', self.root,
                                 '--table', os.path.join(self.root, 'layers.txt'),
                                 '--libraries', os.path.join(self.root, 'build/libraries.txt')],
                                capture_output=True, text=True, check=False)
        return result.returncode, result.stdout + result.stderr


@unittest.skipUnless(COMPILER and shutil.which('ar') and shutil.which('nm'),
                     'needs a C compiler, ar and nm')
class LayeringCheckTest(unittest.TestCase):

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix='layering-')
        self.addCleanup(shutil.rmtree, self.scratch)

    def tree(self, extra_sources=None, table=TABLE):
        tree = ScratchTree(os.path.join(self.scratch, str(len(os.listdir(self.scratch)))))
        for relpath, text in {**SOURCES, **(extra_sources or {})}.items():
            tree.write(relpath, text)
        tree.write('layers.txt', table)
        tree.build()
        return tree

    def test_clean_tree_passes(self):
        code, output = self.tree().check()
        self.assertEqual(code, 0, output)
        self.assertIn('every use follows the table', output)

    def test_upward_use_fails_naming_file_use_and_folders(self):
        cases = [
            ('include from the lower folder',
             {'low/src/up.c': '#include "high.h"\nint up(void) { return 0; }\n'},
             'low/src/up.c: include high.h: low may not use high'),
            ('include of a header in a sub-folder with a row of its own',
             {'low/include/low_more.h': '#include <part.h>\n'},
             'low/include/low_more.h: include part.h: low may not use high/part'),
            ('call without an include',
             {'low/src/call.c': 'int high_fn(void);\nint call(void) { return high_fn(); }\n'},
             'build/low/liblow.a: symbol high_fn: low may not use high'),
            ('sub-folder calling its parent, which uses it',
             {'high/part/src/back.c': 'int high_fn(void);\nint back(void) { return high_fn(); }\n'},
             'build/high/part/libpart.a: symbol high_fn: high/part may not use high'),
        ]
        for name, sources, expected in cases:
            with self.subTest(name):
                code, output = self.tree(sources).check()
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output.splitlines())

    def test_known_exception_allows_only_what_it_names(self):
        upward = {'low/src/up.c': '#include "high.h"\n'
                                  'int up(void) { return high_fn(); }\n'}
        excepted = TABLE + 'except low -> high high.h,high_*: the lower folder reads one value\n'
        code, output = self.tree(upward, excepted).check()
        self.assertEqual(code, 0, output)

        # Another header of the same folder is not covered by the exception.
        more = {**upward, 'high/include/other_high.h': '\n',
                'low/src/other.c': '#include "other_high.h"\n'}
        code, output = self.tree(more, excepted).check()
        self.assertEqual(code, 1, output)
        self.assertIn('low/src/other.c: include other_high.h: low may not use high',
                      output.splitlines())

    def test_module_folder_without_a_row_fails(self):
        # A new module's sources are checked only once its row is in the table.
        code, output = self.tree({'fresh/src/new.c': 'int fresh(void) { return 0; }\n'}).check()
        self.assertEqual(code, 1, output)
        self.assertIn("fresh/src/new.c: no row of the table owns this file: add its module "
                      "folder's row", output.splitlines())

    def test_exception_no_longer_needed_fails(self):
        code, output = self.tree(table=TABLE + 'except low -> high high.h: gone\n').check()
        self.assertEqual(code, 1, output)
        self.assertIn('known exception low -> high high.h is no longer needed', output)

    def test_malformed_table_is_refused(self):
        cases = [
            ('use of a folder with no row above', 'low: high\nhigh:\n', 'which has no row above it'),
            ('two rows for one folder', 'low:\nlow:\n', 'low has two rows'),
            ('exception without a reason', TABLE + 'except low -> high high.h\n',
             'malformed exception'),
        ]
        for name, table, expected in cases:
            with self.subTest(name):
                code, output = self.tree(table=table).check()
                self.assertNotEqual(code, 0, output)
                self.assertIn(expected, output)



@unittest.skipUnless(COMPILER and shutil.which('ar') and shutil.which('nm'),
                     'needs a C compiler, ar and nm')
class ComponentCountTest(unittest.TestCase):
    """The component script over one library target laid out as the build lays it out."""

    def test_largest_component_counts_only_the_knot(self):
        # a and b call each other (a knot, with c's call into it), c calls a, d stands alone;
        # stale.o is not a member of the archive (its source was removed) and calls a and b.
        sources = {
            'one/a.c': 'int b(void);\nint a(void) { return b(); }\n',
            'one/b.c': 'int a(void);\nint b(void) { return a() + 1; }\n',
            'two/c.c': 'int a(void);\nint c(void) { return a(); }\n',
            'two/d.c': 'int d(void) { return 4; }\n',
            'two/stale.c': 'int a(void);\nint b(void);\nint s(void) { return a() + b(); }\n',
        }
        with tempfile.TemporaryDirectory(prefix='components-') as scratch:
            objdir = os.path.join(scratch, 'build', 'core', 'CMakeFiles', 'core.dir')
            members = []
            for relpath, text in sources.items():
                src = os.path.join(scratch, relpath)
                os.makedirs(os.path.dirname(src), exist_ok=True)
                with open(src, 'w', encoding='utf-8') as f:
                    f.write(text)
                obj = os.path.join(objdir, relpath + '.o')
                os.makedirs(os.path.dirname(obj), exist_ok=True)
                subprocess.run([COMPILER, '-c', '-o', obj, src], check=True)
                if 'stale' not in relpath:
                    members.append(obj)
            subprocess.run(['ar', 'rcs', os.path.join(scratch, 'build', 'core', 'libcore.a'),
                            *members], check=True)
            result = subprocess.run([sys.executable, COMPONENTS, '--build',
                                     os.path.join(scratch, 'build'), '--list', 'core'],
                                    capture_output=True, text=True, check=True)
        lines = result.stdout.splitlines()
        self.assertIn('objects: 4', lines)
        self.assertIn('largest strongly connected component: 2 of 4', lines)
        self.assertIn('  one: 2 of 2', lines)
        self.assertIn('  two: 0 of 2', lines)
        self.assertEqual([line.strip() for line in lines if line.startswith('    ')],
                         ['one/a.c', 'one/b.c'])


if __name__ == '__main__':
    unittest.main()
