<?php
$port = 3307 ;
$port="3306";
// $host = 'commented';
/* $user = "x"; */
$Host = "H";
