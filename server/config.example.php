<?php
// Copy to config.php beside index.php (or name the file in ORVEN_SERVER_CONFIG) and fill in.
return [
    // Folder of the stored lists, one subfolder per code; keep it outside the served tree.
    'storage' => '/var/lib/orven-lists',
    // The access codes that are accepted. Give each site group its own long random code.
    'codes' => [
        'replace-with-a-long-random-code',
    ],
    // What one code may store: at most this many files and this many bytes in all. An upload
    // that would go over either is refused. These are the defaults when the entry is missing.
    // A limit is a number (64000000, 6.4e7) or a text of one ("64000000", "6.4e7"); a limit the
    // server cannot read (a word, a negative number, a misspelt key) refuses every request of the
    // codes it applies to, with a line in PHP's error log, until it is mended.
    'quota' => ['files' => 200, 'bytes' => 64 * 1024 * 1024],
    // Other limits for single codes, keyed by code; a limit left out comes from 'quota'.
    'code_quota' => [
        // 'replace-with-a-long-random-code' => ['bytes' => 256 * 1024 * 1024],
    ],
];
