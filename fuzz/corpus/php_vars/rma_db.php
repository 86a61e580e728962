<?php
$CDS_DB_HOST = "db";
$CDS_DB_PORT = 3306;
$CDS_DB_USER = "u";
$CDS_DB_PASS = "";
$CDS_API_KEY = "k;ey";
