#!/usr/bin/env python3
"""scripts/check-includes passes on the tree and refuses each planted fault.

Each case copies src/, platform/ and the C++ tests into a temporary folder,
plants one fault (or edits the layers file) and expects the script to fail
naming the fault.
  check_includes_test.py SOURCE_DIR LAYERS_FILE
"""
import os
import shutil
import subprocess
import sys
import tempfile

source, layers = sys.argv[1], sys.argv[2]
script = os.path.join(source, 'scripts', 'check-includes')


def run(tree, layers_file):
    return subprocess.run([sys.executable, script, '--layers', layers_file, '--source', tree],
                          capture_output=True, text=True)


def append(path, text):
    with open(path, 'a', encoding='utf-8') as f:
        f.write(text)


def plant_upward(tree, layers_file):
    # The server connection reaching up into sign-in.
    append(os.path.join(tree, 'src/server/CRRequestBuilder.cpp'), '#include "signin/services/CRAuthenticationController.h"\n')
    return 'CRRequestBuilder.cpp'


def plant_platform_into_src(tree, layers_file):
    append(os.path.join(tree, 'platform/base/Error.h'), '#include "core/services/CRPreferences.h"\n')
    return 'platform/base/Error.h'


def plant_across(tree, layers_file):
    # Two libraries of the same layer that do not link each other.
    append(os.path.join(tree, 'src/news/model/NewsModel.cpp'), '#  include <eforms/model/EReport.h>\n')
    return 'NewsModel.cpp'


def plant_relative(tree, layers_file):
    append(os.path.join(tree, 'src/core/services/CRLogger.cpp'), '#include "../server/CRResponse.h"\n')
    return 'CRLogger.cpp'


def plant_folder_without_library(tree, layers_file):
    # A subsystem folder of the layout whose library is not declared yet.
    os.makedirs(os.path.join(tree, 'src/transfer'), exist_ok=True)
    append(os.path.join(tree, 'src/transfer/CRUnowned.h'), '#pragma once\n')
    append(os.path.join(tree, 'src/server/CRResponse.cpp'), '#include "transfer/CRUnowned.h"\n')
    # The include and the header's own folder both count.
    return 'transfer', 2


def edit_layers(layers_file, target, field, extra):
    lines = []
    with open(layers_file, encoding='utf-8') as f:
        for line in f:
            fields = line.rstrip('\n').split('\t')
            if fields[0] == target:
                fields[field] += ' ' + extra
            lines.append('\t'.join(fields) + '\n')
    with open(layers_file, 'w', encoding='utf-8') as f:
        f.writelines(lines)


def write_layers_doc(tree, layers_file):
    subprocess.run([sys.executable, script, '--layers', layers_file, '--source', tree, '--write-layers-doc'],
                   capture_output=True, check=False)


def plant_cycle(tree, layers_file):
    # The link used, so that only the cycle is at fault.
    append(os.path.join(tree, 'src/core/services/CRLogger.cpp'),
           '#include "signin/services/CRAuthenticationController.h"\n')
    lines = []
    with open(layers_file, encoding='utf-8') as f:
        for line in f:
            fields = line.rstrip('\n').split('\t')
            if fields[0] == 'corvane_core_services':
                fields[3] += ' corvane_signin_services'
            lines.append('\t'.join(fields) + '\n')
    with open(layers_file, 'w', encoding='utf-8') as f:
        f.writelines(lines)
    return 'cycle'


def plant_stray_folder(tree, layers_file):
    # A top-level folder that is no subsystem of the layout.
    os.makedirs(os.path.join(tree, 'src/helpers'), exist_ok=True)
    append(os.path.join(tree, 'src/helpers/CRHelpers.h'), '#pragma once\n')
    # The folder, and its file that no library owns.
    return 'src/helpers', 2


def plant_library_beside_library(tree, layers_file):
    # A library declared in a folder inside another library's own folder.
    os.makedirs(os.path.join(tree, 'src/server/extra'), exist_ok=True)
    append(os.path.join(tree, 'src/server/extra/CRExtra.cpp'), '#include "server/CRResponse.h"\n')
    with open(layers_file, 'a', encoding='utf-8') as f:
        f.write('corvane_server_extra\tserver/extra\tsrc/server/extra\tcorvane_server\n')
    # The table written again, so that only the shape is at fault.
    write_layers_doc(tree, layers_file)
    return 'holds the files of corvane_server beside the folder of corvane_server_extra'


def plant_stale_layers_doc(tree, layers_file):
    # A link added to the build without the table being written again; its
    # include is there, so that only the table is at fault.
    append(os.path.join(tree, 'src/news/model/NewsModel.cpp'), '#include "eforms/model/EReport.h"\n')
    lines = []
    with open(layers_file, encoding='utf-8') as f:
        for line in f:
            fields = line.rstrip('\n').split('\t')
            if fields[0] == 'corvane_news_model':
                fields[3] += ' corvane_eforms_model'
            lines.append('\t'.join(fields) + '\n')
    with open(layers_file, 'w', encoding='utf-8') as f:
        f.writelines(lines)
    return 'LAYERS.md: differs'


def plant_transitive(tree, layers_file):
    # The whole model reaches the server connection only through the briefing
    # model, which links it: an include of it needs a link of its own.
    append(os.path.join(tree, 'src/app/model/DatastoreEntities.cpp'), '#include "server/CRResponse.h"\n')
    return 'corvane_app_model reaches corvane_server only through corvane_briefings_model; link it directly'


def plant_unused_link(tree, layers_file):
    # A link that no include of the library uses.
    edit_layers(layers_file, 'corvane_news_model', 3, 'platform_pdf')
    write_layers_doc(tree, layers_file)
    return 'corvane_news_model links platform_pdf, which none of its files include; drop the link'


def plant_header_of_private_link(tree, layers_file):
    # The core services link the keychain PRIVATE; a header including it
    # would not compile in the files that include that header.
    append(os.path.join(tree, 'src/core/services/CRPreferences.h'), '#include "sec/Keychain.h"\n')
    return 'corvane_core_services links platform_sec PRIVATE, but its headers include it; link it PUBLIC'


def plant_public_link_for_sources(tree, layers_file):
    # Only the core services' sources include the keychain: its consumers need
    # not compile with it.
    edit_layers(layers_file, 'corvane_core_services', 4, 'platform_sec')
    return 'corvane_core_services links platform_sec PUBLIC, but only its sources include it; link it PRIVATE'


def plant_test_transitive(tree, layers_file):
    # A test of the server connection reaching the object store only through
    # the core services.
    append(os.path.join(tree, 'tests/src/server/CRCurrentServerTest.cpp'), '#include "store/ContextLock.h"\n')
    return 'test_corvane_server reaches platform_store only through'


def plant_test_shared_header(tree, layers_file):
    # The tests' whole-model helper brings the model and the object store,
    # which the including test binary must link itself.
    append(os.path.join(tree, 'tests/src/server/CRCurrentServerTest.cpp'),
           '#include "src/app/model/ModelTestSupport.h"\n')
    return 'test_corvane_server does not link', 2


CASES = [plant_upward, plant_platform_into_src, plant_across, plant_relative,
         plant_folder_without_library, plant_cycle, plant_stray_folder, plant_library_beside_library,
         plant_stale_layers_doc, plant_transitive, plant_unused_link, plant_header_of_private_link,
         plant_public_link_for_sources, plant_test_transitive, plant_test_shared_header]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    tree = os.path.join(tmp, 'tree')
    for top in ('src', 'platform', 'tests/src', 'tests/platform', 'tests/integration', 'tests/support',
                'tests/reader'):
        shutil.copytree(os.path.join(source, top), os.path.join(tree, top), symlinks=True)
    shutil.copy(os.path.join(source, 'LAYERS.md'), tree)
    pristine_layers = os.path.join(tmp, 'layers.txt')
    shutil.copy(layers, pristine_layers)

    result = run(tree, pristine_layers)
    if result.returncode != 0:
        failures.append(f'the unchanged tree fails:\n{result.stderr}')

    for case in CASES:
        case_tree = os.path.join(tmp, case.__name__)
        shutil.copytree(tree, case_tree, symlinks=True)
        case_layers = os.path.join(tmp, case.__name__ + '.txt')
        shutil.copy(pristine_layers, case_layers)
        expected = case(case_tree, case_layers)
        expected, count = expected if isinstance(expected, tuple) else (expected, 1)
        result = run(case_tree, case_layers)
        problems = result.stderr.splitlines()[:-1]  # the last line counts them
        if result.returncode == 0:
            failures.append(f'{case.__name__}: passed, expected a failure')
        elif len(problems) != count or not all(expected in p for p in problems):
            # The planted fault and nothing else.
            failures.append(f'{case.__name__}: expected {count} problem(s) naming {expected!r}, got:\n{result.stderr}')

for failure in failures:
    print(failure, file=sys.stderr)
print(f'{len(CASES) + 1 - len(failures)} of {len(CASES) + 1} cases as expected')
sys.exit(1 if failures else 0)
