<?php
// Copy to config.php beside index.php (or name the file in ORVEN_SERVER_CONFIG) and fill in.
return [
    // Folder of the stored lists, one subfolder per code; keep it outside the served tree.
    'storage' => '/var/lib/orven-lists',
    // The access codes that are accepted. Give each site group its own long random code.
    'codes' => [
        'replace-with-a-long-random-code',
    ],
];
